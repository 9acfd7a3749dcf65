// The model-information box's size text: declared units, the metric correction and its threshold.
import { describe, expect, it } from 'vitest';
import { declaredUnit, sizeIsCorrected, sizeText } from './modelInfo';

describe('sizeText', () => {
  it.each([
    ['stl', { width: 20, height: 10, depth: 5 }, false, '20.00 × 5.00 × 10.00 mm'],
    ['obj', { width: 150, height: 0.5, depth: 2 }, false, '150.0 × 2.00 × 0.500 mm'],
    ['glb', { width: 0.2, height: 0.1, depth: 0.05 }, false, '0.200 × 0.050 × 0.100 m（≈ 200.0 × 50.00 × 100.0 mm）'],
    ['glb', { width: 0.0005, height: 0.0002, depth: 0.0001 }, true, '0.500 × 0.100 × 0.200 mm（已按米制自动纠正）'],
    ['stl', { width: 0.5, height: 0.25, depth: 0.1 }, true, '500.0 × 100.0 × 250.0 mm（已按米制自动纠正）'],
    ['stl', { width: 1, height: 0.25, depth: 0.1 }, false, '1.00 × 0.100 × 0.250 mm'],
  ])('%s %j', (ext, box, corrected, text) => {
    expect(sizeIsCorrected(ext, box)).toBe(corrected);
    expect(sizeText(ext, box)).toBe(text);
  });

  it('takes glTF as metres and everything else as millimetres', () => {
    expect(['glb', 'gltf', 'stl', 'obj', 'fbx', ''].map(declaredUnit)).toEqual(['m', 'm', 'mm', 'mm', 'mm', 'mm']);
    expect(sizeIsCorrected('glb', null)).toBe(false);
  });
});
