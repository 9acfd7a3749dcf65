/** Whether an element is in view (or close to it); true at once where nothing reports it. */
import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * A ref for the element and whether it is within `margin` of the visible part of the window. Where
 * no intersection observer exists (a document without layout) everything counts as in view.
 */
export function useInView<T extends Element>(margin = '25%'): [(node: T | null) => void, boolean] {
  const [inView, setInView] = useState(() => typeof IntersectionObserver === 'undefined');
  const observer = useRef<IntersectionObserver | null>(null);
  const ref = useCallback(
    (node: T | null) => {
      observer.current?.disconnect();
      observer.current = null;
      if (!node || typeof IntersectionObserver === 'undefined') return;
      observer.current = new IntersectionObserver(([entry]) => setInView(entry.isIntersecting), {
        rootMargin: margin,
      });
      observer.current.observe(node);
    },
    [margin],
  );
  useEffect(() => () => observer.current?.disconnect(), []);
  return [ref, inView];
}
