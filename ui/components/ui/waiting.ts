/**
 * How what shows while work goes on is drawn: the dim ground of a cover over what waits, its
 * spinner, and a bar that eases to each new width.
 *
 * Where the window is drawn on the CPU, a cover is a layer of its own, drawn again in software
 * whenever anything on it changes. Over the AI 3D page's viewer, a blurred ground had all that lies
 * under it blurred anew for each such frame (more than a core-second for one step of progress), and
 * its spinner, stepped once a second, still took a third of a core. There a cover is a plain ground,
 * darker so that its text stays as legible, its spinner stands still while the text beside it
 * says that work goes on, and a bar jumps to each width instead of easing to it over a dozen frames.
 * So does a spinner under or beside the cover, such as a tool panel's busy run button: each of its
 * steps has the cover drawn again over it, and stepped once a second it kept the web processes at
 * 37-54 % of a core all the while the bridge ran; standing still, under 2 %.
 */
import { paintsOnCpu } from '../../platform/painting';
import type { Motion } from './EndlessMotion';

/** Each ground: blurred, as a browser and a GPU draw it, and plain, for a window drawn on the CPU. */
const GROUNDS = {
  black: { blurred: 'bg-black/60 backdrop-blur-sm', plain: 'bg-black/80' },
  gray: { blurred: 'bg-gray-950/70 backdrop-blur-sm', plain: 'bg-gray-950/85' },
  // Only the blur: a layer under a cover that has its own ground.
  none: { blurred: 'backdrop-blur-sm', plain: '' },
} as const;

export type CoverTone = keyof typeof GROUNDS;

/** The classes of a waiting cover's ground in `tone`. */
export function coverGround(tone: CoverTone): string {
  return paintsOnCpu() ? GROUNDS[tone].plain : GROUNDS[tone].blurred;
}

/** The motion of a spinner on, under or beside a waiting cover. */
export function coverSpin(): Motion | null {
  return paintsOnCpu() ? null : 'animate-spin';
}

/** A progress bar's easing classes, or none where the window is drawn on the CPU. */
export function barEase(classes: string): string {
  return paintsOnCpu() ? '' : classes;
}
