/**
 * What the two AI image stores share: the generated image record, the ratio tables, and the rule
 * that a result is an http(s) address or a PNG data URL the app made.
 */

export interface GeneratedImage {
  id: string;
  /** An http(s) URL, or a data URL beginning with "data:image/png;base64,". */
  src: string;
  prompt: string;
  resolution: string;
  createdAt: number;
}

export interface ImageRatio {
  value: string;
  label: string;
  size: string;
  /** The small rectangle drawn on the ratio button, in px. */
  box: [number, number];
}

export const TEXT_TO_IMAGE_RATIOS: readonly ImageRatio[] = [
  { value: '1024:1024', label: '1:1', size: '1024×1024', box: [40, 40] },
  { value: '768:1024', label: '3:4', size: '768×1024', box: [30, 40] },
  { value: '1024:768', label: '4:3', size: '1024×768', box: [40, 30] },
  { value: '720:1280', label: '9:16', size: '720×1280', box: [22, 40] },
  { value: '1280:720', label: '16:9', size: '1280×720', box: [40, 22] },
  { value: '768:1280', label: '9:16 HD', size: '768×1280', box: [24, 40] },
  { value: '1280:768', label: '16:9 HD', size: '1280×768', box: [40, 24] },
];

export const IMAGE_TO_IMAGE_RATIOS: readonly ImageRatio[] = [
  ...TEXT_TO_IMAGE_RATIOS.slice(0, 3),
  { value: '768:768', label: '1:1 小图', size: '768×768', box: [34, 34] },
  ...TEXT_TO_IMAGE_RATIOS.slice(3),
];

export const DEFAULT_RESOLUTION = '1024:1024';

export const isWebAddress = (value: string) => /^https?:\/\//i.test(value);

const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

/**
 * The image of a text-to-image answer: an http(s) address as it is, valid base-64 as a PNG data
 * URL; null for anything else.
 */
export function imageSourceOf(data: unknown): string | null {
  if (typeof data !== 'string' || !data) return null;
  if (isWebAddress(data)) return data;
  const text = data.replace(/\s+/g, '');
  if (text.length % 4 !== 0 || !BASE64.test(text)) return null;
  return 'data:image/png;base64,' + text;
}

/** The result grid's selection actions, the same on both image pages. */
export function resultGridActions(set: (partial: { results?: GeneratedImage[]; selectedId: string | null }) => void) {
  return {
    selectImage: (id: string | null) => set({ selectedId: id }),
    clearResults: () => set({ results: [], selectedId: null }),
  };
}
