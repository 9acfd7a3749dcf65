/**
 * An element that moves for as long as it is shown: the pulse of something still going on, a
 * turning ring.
 *
 * Where the window is drawn on the CPU, every frame that changes anything on screen is composited
 * in software, window-wide: a pulsing badge's CSS animation kept several cores busy, and a spinner
 * stepped four times a second over the AI 3D page's viewer took two. There the page's one timer
 * steps a spinner instead, once a second, while it shows that work goes on; a pulse marks a state
 * that can last for minutes on a window at rest, and stands still.
 */
import { useSyncExternalStore } from 'react';
import type { CSSProperties, HTMLAttributes } from 'react';
import { paintsOnCpu } from '../../platform/painting';

/** Each motion's CSS animation class, and its looks when the timer steps it (none: it stands still). */
const STEPS = {
  'order-pulse': [],
  'animate-pulse': [],
  // A quarter turn a step: the ring moves every second and turns once in four.
  'animate-spin': [0, 90, 180, 270].map((deg) => ({ transform: `rotate(${deg}deg)` })),
} satisfies Record<string, CSSProperties[]>;

export type Motion = keyof typeof STEPS;

/** The timer's period: one step a second at most. */
export const STEP_MS = 1000;

let step = 0;
let timer: ReturnType<typeof setInterval> | undefined;
const steppers = new Set<() => void>();

// One timer for the page while anything steps, so that every stepped element changes in the same frame.
function followSteps(onStep: () => void) {
  steppers.add(onStep);
  timer ??= setInterval(() => {
    step += 1;
    for (const f of steppers) f();
  }, STEP_MS);
  return () => {
    steppers.delete(onStep);
    if (steppers.size > 0 || timer === undefined) return;
    clearInterval(timer);
    timer = undefined;
  };
}

const followNothing = () => () => {};
const currentStep = () => step;
const noStep = () => 0;

export type EndlessMotionProps = HTMLAttributes<HTMLElement> & {
  /** None: the element is drawn still. */
  motion: Motion | null;
  as?: 'span' | 'div';
};

/** A span (or a div) with `motion`: the CSS animation, or, on a window drawn on the CPU, its steps. */
export function EndlessMotion({ motion, as: Tag = 'span', className = '', style, ...rest }: EndlessMotionProps) {
  const looks: CSSProperties[] = motion ? STEPS[motion] : [];
  const stepped = motion !== null && paintsOnCpu();
  const now = useSyncExternalStore(
    stepped && looks.length > 1 ? followSteps : followNothing,
    stepped ? currentStep : noStep,
  );
  if (!stepped) {
    return <Tag {...rest} className={motion ? `${motion} ${className}` : className} style={style} />;
  }
  const look = looks.length > 0 ? looks[now % looks.length] : undefined;
  return <Tag {...rest} className={className} style={{ ...style, ...look }} />;
}
