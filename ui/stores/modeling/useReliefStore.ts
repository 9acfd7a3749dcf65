// The relief page's store: a picture read as a height map by the "relief" bridge action, written as
// an STL plate beside the picture.
import { numberOr, textOr } from '../../services/bridgeResult';
import { toolOutputPath } from '../../services/toolOutput';
import { numberEntry } from '../../services/units';
import { createSidecarStore } from '../tools/createSidecarStore';
import type { HandedModel } from '../tools/toolRun';

export type ReliefDetail = 'low' | 'medium' | 'high' | 'ultra';

export const RELIEF_DETAILS: ReadonlyArray<{ key: ReliefDetail; label: string }> = [
  { key: 'low', label: '低' },
  { key: 'medium', label: '中' },
  { key: 'high', label: '高' },
  { key: 'ultra', label: '超精细' },
];

export interface ReliefParams {
  inputPath: string;
  /** mm */
  width: number;
  height: number;
  depth: number;
  baseThickness: number;
  smoothStrength: number;
  detailLevel: ReliefDetail;
}

export interface ReliefResult {
  outputPath: string;
  dimensions: { width: number; height: number; depth: number };
  /** Null when the bridge gave no figure. */
  faceCount: number | null;
  /** Seconds, measured from start to completion. */
  elapsed: number;
  generatedAt: number;
}

interface ReliefExtra {
  previewUrl: string | null;
  imageName: string;
  generate(): Promise<void>;
}

export const DEFAULT_RELIEF_PARAMS: ReliefParams = {
  inputPath: '',
  width: 40,
  height: 40,
  depth: 1.3,
  baseThickness: 1,
  smoothStrength: 0.5,
  detailLevel: 'high',
};

export const reliefOutputPath = (image: string) => toolOutputPath(image, '_relief.stl');

export type ReliefNumberKey = 'width' | 'height' | 'depth' | 'baseThickness';

// An emptied or zero field falls back at once to a plate that still prints; the hints are not limits.
const FIELD_FALLBACK: Record<ReliefNumberKey, number> = { width: 100, height: 150, depth: 5, baseThickness: 3 };

/** How a number field's text is read: whole millimetres for the plate, decimals for heights. */
export const reliefFieldReading = (key: ReliefNumberKey) => ({
  whole: key === 'width' || key === 'height',
  fallback: FIELD_FALLBACK[key],
});

/** The value a number field's text stands for. */
export function reliefFieldValue(key: ReliefNumberKey, text: string): number {
  const { whole, fallback } = reliefFieldReading(key);
  return numberEntry(text, whole, fallback);
}

function dimensionsOf(value: unknown, params: ReliefParams): ReliefResult['dimensions'] {
  const d = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  return {
    width: numberOr(d.width) ?? params.width,
    height: numberOr(d.height) ?? params.height,
    depth: numberOr(d.depth) ?? params.depth,
  };
}

export const useReliefStore = createSidecarStore<ReliefParams, ReliefResult, ReliefExtra>({
  name: 'halvard-relief',
  action: 'relief',
  forgetForNewUser: (s) => s.setInputPath('', ''),
  initialPhase: '启动浮雕引擎...',
  defaultParams: DEFAULT_RELIEF_PARAMS,
  validateInput: (p) => (p.inputPath ? null : '请先选择图片'),
  buildSidecarParams: (p) => ({
    input: p.inputPath,
    depth: p.depth,
    width: p.width,
    height: p.height,
    base_thickness: p.baseThickness,
    smooth_strength: p.smoothStrength,
    detail_level: p.detailLevel,
    output: reliefOutputPath(p.inputPath),
  }),
  transformResult: (data, params, run) => ({
    outputPath: textOr(data.output_path) ?? textOr(run.sent.output) ?? '',
    dimensions: dimensionsOf(data.dimensions, params),
    faceCount: numberOr(data.face_count),
    elapsed: run.elapsedSeconds,
    generatedAt: Date.now(),
  }),
  inputFields: (path, name) => ({ imageName: name, previewUrl: path || null }),
  extend: (_set, get) => ({
    previewUrl: null,
    imageName: '',
    generate: () => get().execute(),
  }),
});

/** The name the plate is saved and handed on by. */
export const plateName = (imageName: string) => (imageName || 'relief') + '_浮雕';

/**
 * The model the page hands on: the plate made from the picture shown. The picture itself is no model
 * for the next steps, so without such a plate the page hands on nothing.
 */
export function reliefHandOn(s: ReturnType<typeof useReliefStore.getState>): HandedModel | null {
  const plate = s.result?.outputPath;
  return plate && (s.madeFrom ?? '') === s.params.inputPath ? { path: plate, name: plateName(s.imageName) } : null;
}
