// What an order files and shows: asset names, model and image formats, and the addresses acted on.
import { describe, expect, it } from 'vitest';
import type { CloudTask } from '../services/cloud/tasks';
import { assetName, imageFormatOf, modelFormatOf, orderImageSrc, orderImageUrls, orderModelUrl } from './orderSync';

const order = (fields: Partial<CloudTask>): CloudTask => ({ id: 1, orderNo: 'N', taskType: 1, status: 2, ...fields });

describe('asset names', () => {
  it.each([
    ['猫'.repeat(31), 'model', '猫'.repeat(30) + '…'],
    ['猫'.repeat(30), 'model', '猫'.repeat(30)],
    ['  一只猫  ', 'image', '一只猫'],
    ['', 'model', 'model_1700000000000'],
    ['—', 'image', 'image_1700000000000'],
  ])('%s as %s', (text, kind, name) => {
    expect(assetName(text, kind as 'model', 1_700_000_000_000)).toBe(name);
  });
});

describe('formats', () => {
  it.each([
    ['https://x/a.obj.glb', 'obj'],
    ['https://x/A.STL?sig=.obj', 'stl'],
    ['https://x/a.stp', 'step'],
    ['https://x/a.bin?x=.gltf', 'glb'],
    ['https://x/a.3MF', '3mf'],
  ])('model %s', (url, format) => {
    expect(modelFormatOf(url)).toBe(format);
  });

  it.each([
    ['https://x/a.png?f=.webp', 'webp'],
    ['https://x/a.JPEG', 'jpg'],
    ['https://x/a.bmp', 'bmp'],
    ['https://x/a', 'png'],
    ['data:image/jpeg;base64,AA', 'jpg'],
  ])('image %s', (url, format) => {
    expect(imageFormatOf(url)).toBe(format);
  });
});

describe('addresses an order acts on', () => {
  it.each([
    [
      'several links: the first',
      { resultUrl: 'https://x/a.png, https://x/b.png' },
      'https://x/a.png',
      ['https://x/a.png', 'https://x/b.png'],
    ],
    [
      'base64 is one image',
      { resultUrl: 'iVBORw0KGgo=' },
      'data:image/png;base64,iVBORw0KGgo=',
      ['data:image/png;base64,iVBORw0KGgo='],
    ],
    [
      'an inline image is never split at its comma',
      { resultUrl: 'data:image/png;base64,iVBORw0KGgo=' },
      'data:image/png;base64,iVBORw0KGgo=',
      ['data:image/png;base64,iVBORw0KGgo='],
    ],
    ['a local path is never acted on', { resultUrl: '/data/results/a.png' }, undefined, []],
    ['a file address neither', { resultUrl: 'file:///etc/passwd' }, undefined, []],
    [
      'a model order shows its reference image',
      { taskType: 8, referenceImageUrl: 'https://x/r.png', resultUrl: 'https://x/m.glb' },
      'https://x/r.png',
      undefined,
    ],
    [
      'but not a local one',
      { taskType: 8, referenceImageUrl: 'C:\\r.png', resultUrl: 'https://x/m.glb' },
      undefined,
      undefined,
    ],
  ])('%s', (_case, fields, src, urls) => {
    const task = order(fields);
    expect(orderImageSrc(task)).toBe(src);
    if (urls) expect(orderImageUrls(task)).toEqual(urls);
  });

  it.each([
    ['https://x/m.glb,https://x/m.stl', 'https://x/m.glb'],
    ['/data/hunyuan/m.glb', undefined],
    ['', undefined],
  ])('model file of %s', (resultUrl, url) => {
    expect(orderModelUrl(order({ taskType: 8, resultUrl }))).toBe(url);
  });
});
