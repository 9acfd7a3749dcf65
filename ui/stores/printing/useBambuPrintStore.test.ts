// The Bambu store: what each stage sends, the access code kept by the host (never in storage),
// certificate pins and the refusal of a changed one.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../../test-support/fakeHost';
import { signIn } from '../../test-support/session';
import { useBambuPrintStore } from './useBambuPrintStore';
import { useSliceParamsStore } from './useSliceParamsStore';

const s = () => useBambuPrintStore.getState();
const flush = () => new Promise((r) => setTimeout(r, 0));

/** A host that keeps codes per serial and answers each bridge run with the test's event. */
function bambuHost() {
  const kept = new Map<string, string>();
  const sent: Record<string, unknown>[] = [];
  let n = 0;
  const host = installFakeHost((cmd, args) => {
    if (cmd === 'save_printer_access_code') return void kept.set(String(args.serial), String(args.code));
    if (cmd === 'forget_printer_access_code') return void kept.delete(String(args.serial));
    if (cmd === 'has_printer_access_code') return kept.has(String(args.serial));
    if (cmd === 'run_sidecar_task') {
      sent.push(args.params as Record<string, unknown>);
      return `task-${++n}`;
    }
    return null;
  });
  return {
    kept,
    sent,
    answer: (event: object) => host.emit('sidecar-progress', { task_id: `task-${n}`, event }),
  };
}

beforeEach(() => {
  localStorage.clear();
  useBambuPrintStore.setState({
    printer: { name: '', ip: '', serial: '', accessCode: '', tlsPins: {} },
    codeKept: false,
  });
  s().reset();
});
afterEach(() => removeFakeHost());

describe('stages', () => {
  it('without a file says so', async () => {
    await s().dryRun();
    expect(s().error).toBe('请先选择 .gcode 文件');
  });

  it('a dry run sends an empty printer even when one is configured', async () => {
    const h = bambuHost();
    s().setPrinter({ ip: '127.0.0.1', serial: 'S1' });
    await s().setAccessCode('12345678');
    s().setGcode('/m/a.gcode', 'a.gcode');
    const run = s().dryRun();
    await flush();
    expect(h.sent[0]).toEqual({ input: '/m/a.gcode', stage: 'dry_run', printer: {}, confirm: false });
    h.answer({
      type: 'complete',
      stage: 'dry_run',
      message: '校验通过',
      validation: { file_size: 1536, has_layer_marker: true, has_extrusion: true },
    });
    await run;
    expect(s().result).toMatchObject({ stage: 'dry_run', started: false, validation: { file_size: 1536 } });
  });

  it('upload and start send the record without the code; the host fills it in', async () => {
    const h = bambuHost();
    s().setPrinter({ name: 'X1C', ip: '127.0.0.1', serial: 'S1' });
    await s().setAccessCode('12345678');
    expect(h.kept.get('S1')).toBe('12345678');
    expect(s().isConfigured()).toBe(true);
    s().setGcode('/m/a.gcode');
    const run = s().start(true);
    await flush();
    expect(h.sent[0]).toEqual({
      input: '/m/a.gcode',
      stage: 'start',
      printer: { name: 'X1C', ip: '127.0.0.1', serial: 'S1', tlsPins: {} },
      confirm: true,
    });
    h.answer({ type: 'complete', stage: 'start', started: true, tls_pins: { ftps: 'aa', mqtt: 'bb' } });
    await run;
    expect(s().result?.started).toBe(true);
    // Pinned on first use.
    expect(s().printer.tlsPins).toEqual({ ftps: 'aa', mqtt: 'bb' });
  });

  it('a changed certificate is refused and can be trusted again', async () => {
    const h = bambuHost();
    s().setPrinter({ ip: '127.0.0.1', serial: 'S1' });
    useBambuPrintStore.setState((st) => ({ printer: { ...st.printer, tlsPins: { ftps: 'aa' } } }));
    s().setGcode('/m/a.gcode');
    const run = s().upload();
    await flush();
    h.answer({ type: 'error', code: 'PRINTER_CERT_CHANGED', message: '打印机的 TLS 证书与上次记录的不一致' });
    await run;
    expect(s()).toMatchObject({ certChanged: true, error: '打印机的 TLS 证书与上次记录的不一致', sending: false });
    s().clearCertificatePin();
    expect(s()).toMatchObject({ certChanged: false, error: null, printer: { tlsPins: {} } });
  });

  it('a new serial clears the pin and asks again whether a code is kept', async () => {
    const h = bambuHost();
    h.kept.set('S2', 'x');
    useBambuPrintStore.setState((st) => ({ printer: { ...st.printer, serial: 'S1', tlsPins: { ftps: 'aa' } } }));
    s().setPrinter({ serial: 'S2' });
    await flush();
    expect(s().printer.tlsPins).toEqual({});
    expect(s().codeKept).toBe(true);
  });
});

describe('another user', () => {
  afterEach(() => signIn(null));

  it.each([
    ['complete', { type: 'complete', stage: 'upload', message: '已上传', tls_pins: { mqtt: 'aa' } }],
    ['error', { type: 'error', code: 'PRINTER_UNREACHABLE', message: '打印机无响应' }],
  ])("finds no file of A's; A's stage goes on and its %s only ends the sending, printer kept", async (_end, event) => {
    const h = bambuHost();
    signIn('A');
    s().setPrinter({ name: 'X1C', ip: '127.0.0.1', serial: 'S1' });
    await s().setAccessCode('12345678');
    s().setGcode('/home/a/part.gcode', 'part.gcode', 'slice');
    const run = s().upload();
    await flush();
    signIn(null);
    signIn('B');
    expect(s()).toMatchObject({ gcodePath: null, gcodeName: '', gcodeSource: null, stage: null, sending: true });
    h.answer(event);
    await run;
    expect(s()).toMatchObject({ sending: false, result: null, error: null, stage: null, gcodePath: null });
    expect(s().printer).toEqual({ name: 'X1C', ip: '127.0.0.1', serial: 'S1', accessCode: '', tlsPins: {} });
    expect(s().isConfigured()).toBe(true);
  });
});

describe('a code goes only to the address it was kept for', () => {
  /** A host that refuses a start for another address than the kept one, as the real host does. */
  function addressHost(warning: string | null = null) {
    const addresses = new Map<string, string>();
    const calls: [string, Record<string, unknown>][] = [];
    const host = installFakeHost((cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'save_printer_access_code') {
        addresses.set(String(args.serial), String(args.ip));
        return warning ? { warning } : null;
      }
      if (cmd === 'has_printer_access_code') return addresses.has(String(args.serial));
      if (cmd === 'confirm_printer_address') return void addresses.set(String(args.serial), String(args.ip));
      if (cmd === 'run_sidecar_task') {
        const printer = (args.params as { printer: { serial: string; ip: string } }).printer;
        if (addresses.get(printer.serial) !== printer.ip) throw '打印机地址已变更，请确认后再发送访问码';
        return 'task-1';
      }
      return null;
    });
    return { calls, answer: (event: object) => host.emit('sidecar-progress', { task_id: 'task-1', event }) };
  }
  const confirmWith = (answer: boolean) => vi.spyOn(window, 'confirm').mockReturnValue(answer);

  it('the code is saved with the address typed', async () => {
    const h = addressHost();
    s().setPrinter({ ip: '127.0.0.1', serial: 'S1' });
    await s().setAccessCode('12345678');
    expect(h.calls).toContainEqual(['save_printer_access_code', { serial: 'S1', code: '12345678', ip: '127.0.0.1' }]);
  });

  it.each([
    ['yes confirms the new address and sends the stage again', true],
    ['no sends nothing', false],
  ])('after an address change, %s', async (_what, yes) => {
    const h = addressHost();
    s().setPrinter({ ip: '127.0.0.1', serial: 'S1' });
    await s().setAccessCode('12345678');
    s().setPrinter({ ip: '127.0.0.2' });
    s().setGcode('/m/a.gcode');
    const asked = confirmWith(yes);
    const run = s().upload();
    await vi.waitFor(() => expect(asked).toHaveBeenCalledWith('确认向新地址 127.0.0.2 发送访问码？'));
    if (yes) {
      await vi.waitFor(() => expect(h.calls.filter(([c]) => c === 'run_sidecar_task')).toHaveLength(2));
      h.answer({ type: 'complete', stage: 'upload', uploaded: 'a.gcode' });
    }
    await run;
    const confirmed = h.calls.filter(([c]) => c === 'confirm_printer_address');
    expect(confirmed).toEqual(yes ? [['confirm_printer_address', { serial: 'S1', ip: '127.0.0.2' }]] : []);
    if (yes) expect(s()).toMatchObject({ error: null, result: { stage: 'upload' } });
    else expect(s()).toMatchObject({ error: '打印机地址已变更，请确认后再发送访问码', result: null });
    asked.mockRestore();
  });
});

describe('configured', () => {
  it.each([
    ['address and serial only', { ip: '127.0.0.1', serial: 'S1' }, '', false],
    ['with a kept code', { ip: '127.0.0.1', serial: 'S1' }, '12345678', true],
    ['a code without address', { serial: 'S1' }, '12345678', false],
  ])('%s', async (_what, fields, code, configured) => {
    bambuHost();
    s().setPrinter(fields);
    if (code) await s().setAccessCode(code);
    expect(s().isConfigured()).toBe(configured);
  });
});

describe('storage', () => {
  it('never holds the access code, outside the host either', async () => {
    s().setPrinter({ name: 'n', ip: '127.0.0.1', serial: 'S1' });
    await s().setAccessCode('12345678');
    // Outside the desktop app the code lives in memory only.
    expect(s().printer.accessCode).toBe('12345678');
    const raw = localStorage.getItem('halvard-bambu')!;
    expect(raw).not.toContain('12345678');
    expect(JSON.parse(raw).state.printer).toEqual({
      name: 'n',
      ip: '127.0.0.1',
      serial: 'S1',
      accessCode: '',
      tlsPins: {},
    });
  });
});

describe('the file to send', () => {
  const slice = (outputPath: string) =>
    useSliceParamsStore.setState({
      sliceResult: { outputPath, fileSize: 1, estimatedTime: 1, estimatedMaterial: 1, layerCount: 1, engine: 'prusa' },
    });
  const steps = {
    slice1: () => slice('/o/first.gcode'),
    slice2: () => slice('/o/second.gcode'),
    estimateOnly: () => slice(''),
    oneclick: () => s().setGcode('/o/run.gcode', 'run.gcode', 'oneclick'),
    pick: () => s().setGcode('/u/mine.gcode', 'mine.gcode'),
  };

  // Each row: what happens, in order, and the file and source the page then shows.
  it.each([
    [['slice1'], '/o/first.gcode', 'slice'],
    [['slice1', 'slice2'], '/o/second.gcode', 'slice'],
    [['slice1', 'oneclick'], '/o/run.gcode', 'oneclick'],
    [['oneclick', 'slice2'], '/o/second.gcode', 'slice'],
    [['pick', 'slice2'], '/u/mine.gcode', 'user'],
    [['slice1', 'pick', 'slice2'], '/u/mine.gcode', 'user'],
    [['pick', 'oneclick'], '/o/run.gcode', 'oneclick'],
    [['slice1', 'estimateOnly'], '/o/first.gcode', 'slice'],
  ] as const)('%j shows %s from %s', (events, path, source) => {
    useSliceParamsStore.setState({ sliceResult: null });
    for (const e of events) steps[e]();
    expect(s()).toMatchObject({ gcodePath: path, gcodeSource: source });
  });
});

describe('another file', () => {
  const passed = { type: 'complete', stage: 'dry_run', message: '校验通过', validation: { file_size: 1 } };

  it.each([
    ['a new file forgets what was found of the last one', '/m/b.gcode', 'slice', null],
    ['the same file picked again keeps it', '/m/a.gcode', 'user', 'dry_run'],
    ['a newer slice under the same path forgets it', '/m/a.gcode', 'slice', null],
    ['a one-click file under the same path forgets it', '/m/a.gcode', 'oneclick', null],
  ] as const)('%s', async (_what, next, source, stage) => {
    const h = bambuHost();
    s().setGcode('/m/a.gcode', 'a.gcode');
    const run = s().dryRun();
    await flush();
    h.answer(passed);
    await run;
    useBambuPrintStore.setState({ error: '上次的错误' });
    s().setGcode(next, 'x.gcode', source);
    expect(s().stage).toBe(stage);
    expect(s().result?.stage ?? null).toBe(stage);
    expect(s().error).toBe(stage ? '上次的错误' : null);
  });

  it.each([
    ['an answer', passed],
    ['a failure', { type: 'error', code: 'GCODE_INVALID', message: '不是 G-code 文件' }],
  ])('%s of a stage begun for the old file writes nothing', async (_what, event) => {
    const h = bambuHost();
    s().setGcode('/m/a.gcode', 'a.gcode');
    const run = s().dryRun();
    await flush();
    s().setGcode('/m/b.gcode', 'b.gcode');
    expect(s()).toMatchObject({ sending: true, stage: 'dry_run' });
    h.answer(event);
    await run;
    expect(s()).toMatchObject({ gcodePath: '/m/b.gcode', sending: false, stage: null, result: null, error: null });
  });
});

describe('a file handed over mid-upload', () => {
  const uploaded = { type: 'complete', stage: 'upload', message: '已上传', uploaded: 'a.gcode' };
  const slice = (outputPath: string) => () =>
    useSliceParamsStore.setState({
      sliceResult: { outputPath, fileSize: 1, estimatedTime: 1, estimatedMaterial: 1, layerCount: 1, engine: 'prusa' },
    });
  const handOvers = {
    'a newer slice under the same path': slice('/m/a.gcode'),
    'a newer slice': slice('/m/b.gcode'),
    'the one-click flow': () => s().setGcode('/m/a.gcode', 'a.gcode', 'oneclick'),
  };

  it.each(Object.entries(handOvers))('%s: the upload ends, and nothing is said uploaded', async (_what, handOver) => {
    const h = bambuHost();
    useSliceParamsStore.setState({ sliceResult: null });
    s().setPrinter({ ip: '127.0.0.1', serial: 'S1' });
    await s().setAccessCode('12345678');
    s().setGcode('/m/a.gcode', 'a.gcode', 'slice');
    const run = s().upload();
    await flush();
    handOver();
    expect(s()).toMatchObject({ sending: true, stage: 'upload', result: null });
    h.answer(uploaded);
    await run;
    expect(s()).toMatchObject({ sending: false, stage: null, result: null, error: null });
  });
});

describe('a code typed before the serial', () => {
  it('waits in memory and is handed to the host once the serial is entered', async () => {
    const h = bambuHost();
    await s().setAccessCode('12345678');
    expect(s()).toMatchObject({ error: null, codeKept: false });
    expect(h.kept.size).toBe(0);
    expect(JSON.stringify(localStorage)).not.toContain('12345678');
    s().setPrinter({ serial: 'S1' });
    await s().handOverPendingCode();
    await flush();
    expect(h.kept.get('S1')).toBe('12345678');
    expect(s().codeKept).toBe(true);
    expect(s().printer.accessCode).toBe('');
  });
});
