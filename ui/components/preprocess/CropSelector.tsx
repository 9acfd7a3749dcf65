/** A crop rectangle drawn over the preview: draw, move or resize it by its edges and corners, in image pixels. */
import { useEffect, useRef, useState, type PointerEvent } from 'react';
import {
  CURSORS,
  boxToImage,
  clampRect,
  fitImage,
  hitTest,
  imageToBox,
  moveRect,
  rectBetween,
  resizeRect,
  type Hit,
  type Rect,
} from './cropGeometry';

interface Drag {
  kind: 'draw' | 'move' | 'resize';
  hit: Hit;
  start: { x: number; y: number };
  origin: Rect | null;
}

export function CropSelector({
  src,
  rect,
  disabled,
  onChange,
}: {
  src: string;
  rect: Rect;
  disabled?: boolean;
  onChange(rect: Rect): void;
}) {
  const boxRef = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState({ width: 0, height: 0 });
  const [natural, setNatural] = useState({ width: 0, height: 0 });
  const [drag, setDrag] = useState<Drag | null>(null);
  const [live, setLive] = useState<Rect | null>(null);
  const [hover, setHover] = useState<Hit>('outside');

  useEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    const measure = () => setBox({ width: el.clientWidth, height: el.clientHeight });
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const fit = fitImage(box.width, box.height, natural.width, natural.height);
  const shown = fit ? clampRect(live ?? rect, natural.width, natural.height) : null;
  const shownBox =
    fit && shown
      ? { ...imageToBox(fit, shown.x, shown.y), width: shown.width * fit.scale, height: shown.height * fit.scale }
      : null;

  const local = (e: PointerEvent) => {
    const r = boxRef.current!.getBoundingClientRect();
    return { px: e.clientX - r.left, py: e.clientY - r.top };
  };
  const toImage = (e: PointerEvent) => {
    const { px, py } = local(e);
    return boxToImage(fit!, px, py, natural.width, natural.height);
  };

  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    if (disabled || !fit) return;
    const { px, py } = local(e);
    const hit = shownBox ? hitTest(px, py, shownBox) : 'outside';
    const start = toImage(e);
    const kind = hit === 'outside' ? 'draw' : hit === 'inside' ? 'move' : 'resize';
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDrag({ kind, hit, start, origin: shown });
    setLive(kind === 'draw' ? { ...start, width: 0, height: 0 } : shown);
  };

  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!fit) return;
    if (!drag) {
      const { px, py } = local(e);
      setHover(shownBox ? hitTest(px, py, shownBox) : 'outside');
      return;
    }
    const p = toImage(e);
    if (drag.kind === 'draw') setLive(rectBetween(drag.start, p));
    else if (drag.kind === 'resize' && drag.origin) setLive(resizeRect(drag.origin, drag.hit, p));
    else if (drag.origin) {
      setLive(moveRect(drag.origin, p.x - drag.start.x, p.y - drag.start.y, natural.width, natural.height));
    }
  };

  const onUp = () => {
    if (!drag) return;
    const final = live;
    setDrag(null);
    setLive(null);
    if (final && final.width >= 1 && final.height >= 1) {
      onChange({
        x: Math.round(final.x),
        y: Math.round(final.y),
        width: Math.round(final.width),
        height: Math.round(final.height),
      });
    }
  };

  const handles = shownBox
    ? [
        [0, 0],
        [0.5, 0],
        [1, 0],
        [0, 0.5],
        [1, 0.5],
        [0, 1],
        [0.5, 1],
        [1, 1],
      ]
    : [];

  return (
    <div
      ref={boxRef}
      data-testid="crop-selector"
      className="relative h-full w-full select-none overflow-hidden touch-none"
      style={{ cursor: disabled ? 'not-allowed' : CURSORS[drag ? drag.hit : hover] }}
      onPointerDown={onDown}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onPointerCancel={onUp}
    >
      <img
        src={src}
        alt=""
        draggable={false}
        className="pointer-events-none h-full w-full object-contain"
        onLoad={(e) => setNatural({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
      />
      {shownBox && shown && (
        <>
          <div
            className="pointer-events-none absolute border border-brand-400"
            style={{
              left: shownBox.x,
              top: shownBox.y,
              width: shownBox.width,
              height: shownBox.height,
              boxShadow: '0 0 0 9999px rgba(0,0,0,0.5)',
            }}
          >
            <span
              className="absolute left-0 top-0 -translate-y-full bg-black/70 px-1 text-[10px] text-white"
              data-testid="crop-label"
            >
              {`${shown.x}, ${shown.y} · ${shown.width}×${shown.height}`}
            </span>
          </div>
          {!disabled &&
            handles.map(([fx, fy]) => (
              <span
                key={`${fx}-${fy}`}
                className="pointer-events-none absolute h-2 w-2 -translate-x-1/2 -translate-y-1/2 bg-brand-400"
                style={{ left: shownBox.x + shownBox.width * fx, top: shownBox.y + shownBox.height * fy }}
              />
            ))}
        </>
      )}
    </div>
  );
}
