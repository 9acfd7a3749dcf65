/** A ref that always holds the latest value of a prop, for callbacks that outlive the render. */
import { useLayoutEffect, useRef, type RefObject } from 'react';

/**
 * The ref is updated after each render is committed and before any effect of the component
 * runs, so effects and the callbacks they start see the caller's current function.
 */
export function useLatest<T>(value: T): RefObject<T> {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
