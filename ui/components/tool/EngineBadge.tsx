// Which engine produced a result: cloud, simulated, estimated or really computed.
export interface EngineBadgeProps {
  engine?: string | null;
  className?: string;
}

// "cloud" and "mock" name where a result came from; a marker naming an estimate ("estimate",
// "local-estimate") is a figure worked out by formula, not a computation on the model, and says
// so; any other engine name means the result was really computed.
const KINDS = {
  cloud: { glyph: '☁', text: '云端 AI', tone: 'bg-purple-500/15 text-purple-300 border-purple-500/40' },
  mock: { glyph: '◐', text: '模拟数据', tone: 'bg-amber-500/15 text-amber-300 border-amber-500/40' },
  estimate: { glyph: '≈', text: '本地估算', tone: 'bg-sky-500/15 text-sky-300 border-sky-500/40' },
  real: { glyph: '✓', text: '真实计算', tone: 'bg-green-500/15 text-green-300 border-green-500/40' },
} as const;

/** Tells whether a result was computed for real, estimated locally, simulated or made in the cloud. */
export function EngineBadge({ engine, className = '' }: EngineBadgeProps) {
  if (!engine) return null;
  const kind =
    engine === 'cloud'
      ? KINDS.cloud
      : engine === 'mock'
        ? KINDS.mock
        : /estimate/i.test(engine)
          ? KINDS.estimate
          : KINDS.real;
  return (
    <span
      title={'engine: ' + engine}
      data-testid="engine-badge"
      className={`inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs ${kind.tone} ${className}`}
    >
      <span aria-hidden="true">{kind.glyph}</span>
      {kind.text}
    </span>
  );
}
