// The Bambu page's access code field: the mask of a kept code, typing over it, leaving it empty,
// and a code typed before the serial.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { useBambuPrintStore } from '../../stores/printing/useBambuPrintStore';
import BambuPrintPage from './BambuPrintPage';

const MASK = '••••••••';
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

/** A host keeping codes per serial, starting with `kept`. */
function codeHost(kept: Record<string, string> = {}) {
  const codes = new Map(Object.entries(kept));
  const host = installFakeHost((cmd, args) => {
    if (cmd === 'save_printer_access_code') return void codes.set(String(args.serial), String(args.code));
    if (cmd === 'forget_printer_access_code') return void codes.delete(String(args.serial));
    if (cmd === 'has_printer_access_code') return codes.has(String(args.serial));
    return null;
  });
  return { codes, host };
}

async function openPage() {
  render(
    <MemoryRouter>
      <BambuPrintPage />
    </MemoryRouter>,
  );
  await settle();
  return screen.getByLabelText('Access Code') as HTMLInputElement;
}

beforeEach(() => {
  localStorage.clear();
  useBambuPrintStore.setState({
    printer: { name: '', ip: '', serial: '', accessCode: '', tlsPins: {} },
    codeKept: false,
  });
  useBambuPrintStore.getState().reset();
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('a kept code', () => {
  // Each row: what the field holds when it is left, the answer to the question, and the code kept after.
  it.each([
    ['one Backspace on the mask, then "取消"', MASK.slice(1), false, true, '12345678'],
    ['one Backspace on the mask, then confirmed', MASK.slice(1), true, true, undefined],
    ['the mask cleared, then "取消"', '', false, true, '12345678'],
    ['a new code typed over the mask', MASK + '87654321', true, false, '87654321'],
  ])('%s', async (_case, typed, answer, asked, kept) => {
    const { codes } = codeHost({ S1: '12345678' });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(answer);
    useBambuPrintStore.getState().setPrinter({ ip: '127.0.0.1', serial: 'S1' });
    const field = await openPage();
    expect(field.value).toBe(MASK);
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    await settle();
    expect(confirm.mock.calls).toEqual(asked ? [['删除已保存的访问码？']] : []);
    expect(codes.get('S1')).toBe(kept);
    expect(field.value).toBe(kept ? MASK : '');
  });
});

it('a code typed before the serial is handed over once the serial is entered', async () => {
  const { codes } = codeHost();
  const field = await openPage();
  fireEvent.change(field, { target: { value: '12345678' } });
  fireEvent.blur(field);
  await settle();
  expect(screen.queryByRole('alert')).toBeNull();
  expect(field.value).toBe(MASK);
  const serial = screen.getByLabelText('序列号 (serial)');
  fireEvent.change(serial, { target: { value: 'S9' } });
  fireEvent.blur(serial);
  await settle();
  expect(codes.get('S9')).toBe('12345678');
  fireEvent.change(screen.getByLabelText('IP 地址'), { target: { value: '127.0.0.1' } });
  expect(screen.getByTestId('printer-configured').textContent).toBe('已配置');
});
