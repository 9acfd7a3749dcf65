// The dashboard's greeting by hour, date line, badge letter and the engine footer's three states.
import { describe, expect, it } from 'vitest';
import { badgeLetter, dateLine, engineFooter, greetingFor, greetingHeading } from './homeFormat';

describe('dashboard texts', () => {
  it.each([
    [0, '夜深了'],
    [5, '夜深了'],
    [6, '早上好'],
    [8, '早上好'],
    [9, '上午好'],
    [12, '中午好'],
    [13, '中午好'],
    [14, '下午好'],
    [17, '下午好'],
    [18, '晚上好'],
    [21, '晚上好'],
    [22, '夜深了'],
    [23, '夜深了'],
  ])('hour %i greets %s', (hour, text) => expect(greetingFor(hour)).toBe(text));

  it.each([
    [null, 'U', '早上好，创作者'],
    ['', 'U', '早上好，创作者'],
    ['小明', '小', '早上好，小明'],
    ['😀abc', '😀', '早上好，😀abc'],
  ])('nickname %j: badge %s, heading %s', (nickname, letter, heading) => {
    expect(badgeLetter(nickname)).toBe(letter);
    expect(greetingHeading(7, nickname)).toBe(heading);
  });

  it('dates without leading zeros', () => {
    expect(dateLine(new Date(2026, 2, 5, 10))).toBe('2026年3月5日 · Corvela 3D 创作工作台');
  });

  it.each([
    [false, undefined, '浏览器预览：本地引擎不可用', 'red'],
    [true, undefined, '检测中…', 'grey'],
    [true, null, '本地引擎不可用', 'red'],
    [true, { cad_engine_available: true, slicer_available: true, sidecar_available: false }, '本地引擎不可用', 'red'],
    [true, { cad_engine_available: false, slicer_available: false, sidecar_available: true }, '本地引擎就绪', 'green'],
    [true, { cad_engine_available: false, slicer_available: false, dev_mode_ready: true }, '本地引擎就绪', 'green'],
  ])('in host %s with %j the footer reads %s', (inHost, status, text, tone) => {
    expect(engineFooter(inHost, status)).toEqual({ text, tone });
  });
});
