/**
 * A long list or grid of which only the rows within a screen of the visible part are in the page.
 * It scrolls with the scrolling box around it (the page area), so a page keeps its own header above
 * it. Rows are measured as they are drawn: cards and order rows need no fixed height.
 */
import { measureElement, observeElementRect, useVirtualizer, type Virtualizer } from '@tanstack/react-virtual';
import { Fragment, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useLatest } from '../useLatest';

export interface WindowedListProps<T> {
  items: readonly T[];
  itemKey(item: T): string;
  renderItem(item: T, index: number): ReactNode;
  /** A grid: as many columns of at least this width as fit. Without it, one column. */
  minColumnWidth?: number;
  /** Pixels between rows, and between columns in a grid. */
  gap: number;
  /** The height a row is taken to have until one is drawn and measured. */
  estimatedRowHeight: number;
  /** Called when the end of the list comes within a screen of the visible part (again after it grows). */
  onNearEnd?(): void;
  /** Told the width of a column in CSS pixels whenever it changes (0 where nothing is laid out). */
  onColumnWidth?(width: number): void;
  className?: string;
  testId?: string;
}

/** The nearest ancestor that scrolls vertically; the document's scroller when there is none. */
function scrollingAncestor(node: HTMLElement): HTMLElement {
  for (let at = node.parentElement; at; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    if (overflowY === 'auto' || overflowY === 'scroll' || overflowY === 'overlay') return at;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

// Where nothing is laid out (a document without layout, as in unit tests), the scroller is taken to
// be this tall, so that a list still draws its first rows rather than none.
const UNLAID_HEIGHT = 800;

function observeScrollerRect(
  instance: Virtualizer<HTMLElement, HTMLElement>,
  report: (rect: { width: number; height: number }) => void,
) {
  return observeElementRect(instance, (rect) =>
    report(rect.height > 0 ? rect : { width: rect.width, height: UNLAID_HEIGHT }),
  );
}

export function columnsFor(width: number, minColumnWidth: number | undefined, gap: number): number {
  if (!minColumnWidth || width <= 0) return 1;
  return Math.max(1, Math.floor((width + gap) / (minColumnWidth + gap)));
}

export function WindowedList<T>({
  items,
  itemKey,
  renderItem,
  minColumnWidth,
  gap,
  estimatedRowHeight,
  onNearEnd,
  onColumnWidth,
  className,
  testId,
}: WindowedListProps<T>) {
  const list = useRef<HTMLDivElement>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [width, setWidth] = useState(0);
  const [listTop, setListTop] = useState(0);

  useLayoutEffect(() => {
    if (list.current) setScroller(scrollingAncestor(list.current));
  }, []);

  // The list's width gives the columns; its place in the scroller's content gives where its rows
  // start. Both follow resizes, and what stands above the list (a bar that appears) moves it down.
  useLayoutEffect(() => {
    const node = list.current;
    if (!node || !scroller) return;
    const measure = () => {
      setWidth(node.clientWidth);
      setListTop(node.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    if (scroller.firstElementChild) observer.observe(scroller.firstElementChild);
    return () => observer.disconnect();
  }, [scroller]);

  const columns = columnsFor(width, minColumnWidth, gap);
  const columnWidth = width > 0 ? (width - gap * (columns - 1)) / columns : 0;
  const onColumnWidthRef = useLatest(onColumnWidth);
  useEffect(() => onColumnWidthRef.current?.(columnWidth), [columnWidth, onColumnWidthRef]);
  const rowCount = Math.ceil(items.length / columns);
  const screenRows = Math.ceil((scroller?.clientHeight || UNLAID_HEIGHT) / (estimatedRowHeight + gap));

  // The virtualizer lays out all rows again whenever the function naming them changes: it changes
  // with the rows, not with every drawing.
  const rowKey = useCallback((row: number) => itemKey(items[row * columns]) + '/' + columns, [itemKey, items, columns]);
  // Rows not yet drawn are taken to be as tall as the last row measured: the rows of a list are
  // alike, so a row coming into view then rarely changes the list's height or moves the rows below
  // it, each of which would lay the page out and draw the list once more.
  const measured = useRef<number | null>(null);
  const measureRow = useCallback(
    (element: HTMLElement, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLElement, HTMLElement>) => {
      const size = measureElement(element, entry, instance);
      if (size > 0) measured.current = size;
      return size;
    },
    [],
  );

  // Nothing the virtualizer gives is memoised here: the rows are read from it on every render.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer<HTMLElement, HTMLElement>({
    count: rowCount,
    getScrollElement: () => scroller,
    estimateSize: () => measured.current ?? estimatedRowHeight + gap,
    measureElement: measureRow,
    // One screen of rows above and below the visible part.
    overscan: screenRows,
    scrollMargin: listTop,
    observeElementRect: observeScrollerRect,
    getItemKey: rowKey,
  });

  const rows = virtualizer.getVirtualItems();
  const lastDrawn = rows.length > 0 ? rows[rows.length - 1].index : -1;
  const nearEnd = rowCount > 0 && lastDrawn === rowCount - 1;
  const onNearEndRef = useLatest(onNearEnd);
  useEffect(() => {
    if (nearEnd) onNearEndRef.current?.();
  }, [nearEnd, items.length, onNearEndRef]);

  return (
    <div
      ref={list}
      data-testid={testId}
      className={className}
      style={{ position: 'relative', height: Math.max(0, virtualizer.getTotalSize() - gap) }}
    >
      {rows.map((row) => (
        <div
          key={row.key}
          ref={virtualizer.measureElement}
          data-index={row.index}
          style={{
            position: 'absolute',
            top: 0,
            left: 0,
            width: '100%',
            transform: `translateY(${row.start - listTop}px)`,
            paddingBottom: gap,
            display: 'grid',
            gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
            columnGap: gap,
          }}
        >
          {items.slice(row.index * columns, row.index * columns + columns).map((item, i) => (
            <Fragment key={itemKey(item)}>{renderItem(item, row.index * columns + i)}</Fragment>
          ))}
        </div>
      ))}
    </div>
  );
}
