// The CAD run's request (keys not given are left out, defaults for params and exports) and the
// result read from its completion.
import { afterEach, describe, expect, it } from 'vitest';
import { removeFakeHost } from '../test-support/fakeHost';
import { installHeldBridge } from '../test-support/heldBridge';
import { cadResultOf, runCadGenerate } from './cadGenerate';

const flush = () => new Promise((r) => setTimeout(r, 0));
afterEach(() => removeFakeHost());

describe('runCadGenerate', () => {
  it.each([
    [[undefined, undefined, undefined, undefined, undefined, undefined], { params: {}, exports: ['stl', 'glb'] }],
    [
      ['box', { width: 70 }, undefined, '/o/box.step', '/o', ['stl']],
      { template: 'box', params: { width: 70 }, output: '/o/box.step', outputDir: '/o', exports: ['stl'] },
    ],
  ] as const)('sends %j as %j', async (args, request) => {
    const { sent, emit } = installHeldBridge();
    const run = runCadGenerate(...(args as unknown as Parameters<typeof runCadGenerate>));
    await flush();
    expect(sent).toEqual([request]);
    emit(1, { type: 'complete' });
    await run;
  });

  it('reads the completion without inventing figures', () => {
    expect(cadResultOf({ type: 'complete', secondary: 'x', facts: null }, 'sent')).toEqual({
      outputPath: '',
      fileSize: 0,
      secondary: {},
      facts: {},
      source: 'sent',
      engine: null,
    });
    expect(cadResultOf({ source: 'ran', file_size: 12, output_path: '/a.step' }, 'sent')).toMatchObject({
      source: 'ran',
      fileSize: 12,
      outputPath: '/a.step',
    });
  });
});
