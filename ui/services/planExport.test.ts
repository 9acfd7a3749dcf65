// Plan exports: indented JSON stamped last with the export time, named after the model.
import { describe, expect, it, vi } from 'vitest';
import { downloadPlan, planFileName, planJson } from './planExport';

describe('plan exports', () => {
  it('indents by two spaces and puts exportedAt last, even over an old stamp', () => {
    const text = planJson({ exportedAt: 'old', modelName: 'a', parts: [1] }, new Date(Date.UTC(2026, 0, 2)));
    expect(text).toBe(
      '{\n  "modelName": "a",\n  "parts": [\n    1\n  ],\n  "exportedAt": "2026-01-02T00:00:00.000Z"\n}',
    );
  });

  it.each([
    ['cube', 'split', '-plan.json', 'cube-plan.json'],
    ['', 'split', '-plan.json', 'split-plan.json'],
    ['', 'support', '-design.json', 'support-design.json'],
  ])('names %j (fallback %s) as %s', (name, fallback, suffix, expected) => {
    expect(planFileName(name, fallback, suffix)).toBe(expected);
  });

  it('hands a JSON blob to the download', async () => {
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((b: Blob) => (blobs.push(b), 'blob:t/1'));
    URL.revokeObjectURL = vi.fn();
    const clicked: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    expect(downloadPlan({ a: 1 }, '', 'color', '-scheme.json')).toBe('color-scheme.json');
    expect(clicked).toEqual(['color-scheme.json']);
    expect(blobs[0].type).toBe('application/json');
    const text = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.readAsText(blobs[0]);
    });
    expect(JSON.parse(text)).toMatchObject({ a: 1 });
    click.mockRestore();
  });
});
