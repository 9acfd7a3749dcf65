// A page that shows one ModelViewer for the page tests and the bench. The query names the model:
//   ?model=<address>&hint=<format>&extended=1&grid=1&blob=1&mode=<render mode>&cycles=<n>&pair=1
//   &drag=1&lock=1&align=bottom&rotation=<x,y,z>
// window.__turnTo(x, y, z) changes the model rotation afterwards; window.__renderAround() draws the
// page around the viewer anew, as a character typed into a page's field does, and resolves once
// that render is on screen; window.__viewer.settled() waits until the viewer has come to rest
// (drawn, then two frames without a draw).
// With blob=1 the model is fetched first and handed over as an object address (as the pages do
// with files they read). Results land on window.__viewer for the test driver. Injected into
// another page as one script (the bench does this in the app's window), it takes its query from
// window.__viewerQuery and draws over that page.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import './viewer.css';
// @ts-expect-error plain JavaScript module without type declarations
import { installDrawProbe } from '../drawProbe.mjs';
import {
  createCameraBus,
  ModelViewer,
  type CameraState,
  type ModelMetrics,
  type ModelRotation,
} from '../../components/viewer/ModelViewer';

interface ViewerProbe {
  startedAt: number;
  metrics?: ModelMetrics;
  /** How many times onLoad was called. */
  loads: number;
  metricsAt?: number;
  /** Two animation frames after the metrics: the fitted model has been drawn by then. */
  frameAt?: number;
  errors: string[];
  /** With ?pair=1: every state heard on the bus the two viewers share, as [sender, state]. */
  bus?: Array<[number, CameraState]>;
  /** With ?cycles=N: how many viewers have been made, shown the model and gone away. */
  cycles?: number;
  /** Longest stretch the page's thread was busy, in ms (where the browser reports long tasks). */
  longestTask?: number;
  /** Resolves once the viewer has drawn and then two animation frames passed without a draw. */
  settled(): Promise<void>;
}

declare global {
  interface Window {
    __viewer: ViewerProbe;
    __draws: { count: number; settled(): Promise<void> };
    __viewerQuery?: string;
    __turnTo?: (x: number, y: number, z: number) => void;
    __renderAround?: () => Promise<void>;
  }
}

const q = new URLSearchParams(window.__viewerQuery ?? location.search);
installDrawProbe();
// `settled` stays out of the probe's own keys: drivers copy the probe out of the page as data.
const probe = Object.defineProperty({ startedAt: performance.now(), errors: [], loads: 0 }, 'settled', {
  value: () => window.__draws.settled(),
}) as ViewerProbe;
window.__viewer = probe;
try {
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) probe.longestTask = Math.max(probe.longestTask ?? 0, e.duration);
  }).observe({ type: 'longtask', buffered: true });
} catch {
  // Not every engine reports long tasks.
}

async function modelAddress(): Promise<string | undefined> {
  const model = q.get('model') ?? undefined;
  if (!model || q.get('blob') !== '1') return model;
  const bytes = await (await fetch(model)).arrayBuffer();
  return URL.createObjectURL(new Blob([bytes]));
}

void modelAddress().then(show, (e: unknown) => probe.errors.push('fetch: ' + String(e)));

/** Shows the model in a fresh viewer N times over, each replacing the last once it has loaded. */
function Cycles({ modelUrl, count }: { modelUrl?: string; count: number }) {
  const [round, setRound] = useState(0);
  return (
    <ModelViewer
      key={round}
      modelUrl={modelUrl}
      formatHint={q.get('hint') ?? undefined}
      showGrid={false}
      onLoad={(metrics) => {
        probe.cycles = round + 1;
        if (round + 1 < count) {
          setRound(round + 1);
          return;
        }
        probe.metrics = metrics;
        probe.metricsAt = performance.now();
        requestAnimationFrame(() => requestAnimationFrame(() => (probe.frameAt = performance.now())));
      }}
      onError={(message) => probe.errors.push(message)}
    />
  );
}

/** Two viewers side by side on one camera bus, as the comparison page shows them. */
function Pair({ modelUrl }: { modelUrl?: string }) {
  const [bus] = useState(() => {
    const b = createCameraBus();
    probe.bus = [];
    b.subscribe((sender, state) => probe.bus!.push([sender, state]));
    return b;
  });
  const half = { position: 'absolute', top: 0, bottom: 0, width: '50%' } as const;
  return (
    <>
      {[0, 1].map((side) => (
        <div key={side} style={{ ...half, left: side ? '50%' : 0 }} data-testid={`viewer-${side}`}>
          <ModelViewer
            modelUrl={modelUrl}
            showGrid
            cameraSync={bus}
            onLoad={(metrics) => {
              probe.loads++;
              probe.metrics = metrics;
              if (probe.loads === 2)
                requestAnimationFrame(() => requestAnimationFrame(() => (probe.frameAt = performance.now())));
            }}
            onError={(message) => probe.errors.push(message)}
          />
        </div>
      ))}
    </>
  );
}

/** One viewer with every option the query sets; its rotation can be changed from outside. */
function Single({ modelUrl }: { modelUrl?: string }) {
  const [rotation, setRotation] = useState<ModelRotation | undefined>(() => {
    const given = q.get('rotation');
    if (!given) return undefined;
    const [x, y, z] = given.split(',').map(Number);
    return { x, y, z };
  });
  const [typed, setTyped] = useState('');
  useEffect(() => {
    window.__turnTo = (x, y, z) => setRotation({ x, y, z });
    window.__renderAround = () => {
      setTyped((t) => t + 'a');
      return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
    };
  }, []);
  return (
    <>
      <output data-testid="typed" style={{ position: 'absolute', left: 8, top: 8, zIndex: 1, color: '#fff' }}>
        {typed}
      </output>
      <ModelViewer
        modelUrl={modelUrl}
        formatHint={q.get('hint') ?? undefined}
        extendedMetrics={q.get('extended') === '1'}
        showGrid={q.get('grid') === '1'}
        renderMode={(q.get('mode') as 'solid' | 'wireframe' | 'both' | null) ?? undefined}
        draggable={q.get('drag') === '1'}
        lockCenter={q.get('lock') === '1'}
        verticalAlign={(q.get('align') as 'center' | 'bottom' | null) ?? undefined}
        // A new object with every render, as a page gives it.
        modelRotation={rotation && { ...rotation }}
        onLoad={(metrics) => {
          probe.loads++;
          probe.metrics = metrics;
          probe.metricsAt = performance.now();
          requestAnimationFrame(() => requestAnimationFrame(() => (probe.frameAt = performance.now())));
        }}
        onError={(message) => probe.errors.push(message)}
      />
    </>
  );
}

function show(modelUrl: string | undefined) {
  let root = document.getElementById('viewer-root');
  if (!root) {
    root = document.createElement('div');
    root.id = 'viewer-root';
    document.body.appendChild(root);
  }
  createRoot(root).render(
    <div style={{ position: 'fixed', inset: 0, zIndex: 100000 }}>
      {q.get('pair') ? (
        <Pair modelUrl={modelUrl} />
      ) : q.get('cycles') ? (
        <Cycles modelUrl={modelUrl} count={Number(q.get('cycles'))} />
      ) : (
        <Single modelUrl={modelUrl} />
      )}
    </div>,
  );
}
