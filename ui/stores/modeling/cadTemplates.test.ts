// Template defaults and the offline draft: which template a prompt matches, the body from the
// defaults only, and a prompt line that never leaves its comment.
import { describe, expect, it } from 'vitest';
import { cadTemplates, draftFromPrompt, promptCommentText, templateDefaults } from './cadTemplates';

const body = (source: string) => source.split('\n').slice(3).join('\n');

describe('templates', () => {
  it('lists six templates in order with their defaults', () => {
    expect(cadTemplates.map((t) => t.id)).toEqual(['base', 'nameplate', 'box', 'bracket', 'cylinder', 'frame']);
    expect(templateDefaults('base')).toEqual({
      shape: 'round',
      width: 100,
      depth: 100,
      height: 10,
      chamfer: 2,
      centerBore: 0,
    });
    expect(templateDefaults('cylinder')).toEqual({ radius: 15, height: 40, bore: 0 });
    expect(templateDefaults('nope')).toEqual({});
  });
});

describe('draftFromPrompt', () => {
  it.each([
    [
      '一个带四个 M3 安装孔的圆角铭牌，80×30mm，厚 4mm',
      'nameplate',
      ['Box(80, 30, 4)', 'fillet(part.edges().filter_by(Axis.Z), 3)'],
    ],
    [
      'a showcase for parts',
      'box',
      ['Box(60, 40, 30)', 'top = part.faces().sort_by(Axis.Z)[-1]', 'offset(amount=-2.5, openings=top)'],
    ],
    ['一个托盘', 'base', ['Cylinder(radius=50, height=10)']],
    ['LABEL on a Box', 'nameplate', ['Box(80, 30, 4)', 'fillet(part.edges().filter_by(Axis.Z), 3)']],
    ['L 型 mount', 'bracket', ['Box(60, 50, 5)']],
    ['spacer 20mm', 'cylinder', ['Cylinder(radius=15, height=40)']],
    ['photo frame', 'frame', ['Box(120, 90, 8)', 'Box(96, 66, 8, mode=Mode.SUBTRACT)']],
    ['something', null, ['Cylinder(radius=50, height=10)']],
  ])('%j matches %s with the default body', (prompt, matched, lines) => {
    const draft = draftFromPrompt(prompt);
    expect(draft.matched).toBe(matched);
    expect(body(draft.source)).toBe(
      ['with BuildPart() as part:', ...lines.map((l) => '    ' + l), 'result = part.part'].join('\n'),
    );
  });

  it('writes three comment lines and the note', () => {
    const draft = draftFromPrompt('铭牌');
    expect(draft.source.split('\n').slice(0, 3)).toEqual([
      '# ⚠️ 本源码由离线启发式草稿生成（云端 LLM 代码通道未接入）。',
      '# 提示词: 铭牌',
      '# 命中模板: 铭牌(nameplate)，请审阅并按需调整尺寸/特征后再生成。',
    ]);
    expect(draft.note).toBe('已按关键词匹配到「铭牌」模板生成草稿');
    expect(draftFromPrompt('').note).toBe('未识别到明确类型，已用「底座」作为起始草稿');
  });

  it.each([
    ['LF', 'a\nb', 'a b'],
    ['CR LF', 'a\r\nb', 'a b'],
    ['a lone CR', 'a\rimport os', 'a import os'],
    ['200 characters', 'x'.repeat(200), 'x'.repeat(120)],
    ['emoji at the cut', 'x'.repeat(119) + '😀😀', 'x'.repeat(119) + '😀'],
  ])('keeps a prompt with %s on its comment line', (_what, prompt, text) => {
    expect(promptCommentText(prompt)).toBe(text);
    const lines = draftFromPrompt(prompt).source.split(/\r\n|\r|\n/);
    expect(lines[1]).toBe('# 提示词: ' + text);
    expect(lines[3]).toBe('with BuildPart() as part:');
  });
});
