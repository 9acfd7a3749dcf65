// The frame every tool page shares: header, file row, the 720 px viewer area with its progress
// cover and folding settings panel, and the next-step bar at the bottom.
import { useState, type ReactNode } from 'react';
import { BackToProcessButton } from './BackToProcessButton';
import { CoinBadge } from './CoinBadge';
import type { HandedModel } from './modelHandOver';
import { PipelineActionBar } from './PipelineActionBar';
import { lastSegment } from '../../services/toolOutput';
import { Spinner } from '../ui/Spinner';
import { Switch } from '../ui/Switch';
import { barEase, coverGround } from '../ui/waiting';

export interface ToolPageFrameProps {
  /** The heading's text, with any tag beside it. */
  title: ReactNode;
  subtitle: string;
  /** The page's own route for the next-step bar; none shows no bar. */
  pipelinePath?: string;
  /** The model the next-step bar hands on: the page's result of the input shown, else that input (`pageModel`). */
  pipelineModel?: HandedModel | null;
  /** Buttons at the header's right, before the coin badge. */
  actions?: ReactNode;
  /** False for a page that is no step of the processing flow: it has no "back" button. */
  backButton?: boolean;
  children: ReactNode;
}

export function ToolPageFrame({
  title,
  subtitle,
  pipelinePath,
  pipelineModel,
  actions,
  backButton = true,
  children,
}: ToolPageFrameProps) {
  return (
    <div className="mx-auto flex max-w-[1400px] flex-col gap-4" data-testid="tool-page">
      <header className="flex items-center gap-3">
        {backButton && <BackToProcessButton />}
        <div className="min-w-0 flex-1">
          <h1 className="text-xl font-semibold text-white">{title}</h1>
          <p className="truncate text-sm text-gray-400">{subtitle}</p>
        </div>
        {actions}
        <CoinBadge size="md" />
      </header>
      {children}
      {pipelinePath && <PipelineActionBar currentPath={pipelinePath} model={pipelineModel} />}
    </div>
  );
}

export interface ToolFileRowProps {
  /** The button's text ("选择文件", "更换模型", …). */
  buttonLabel: string;
  onPick(): void;
  disabled?: boolean;
  /** The chosen model's display name; without one the file name of `path`, else "未选择模型". */
  name?: string;
  /** The chosen file; its full path is the tooltip. */
  path?: string | null;
  tooltip?: string;
  /** A small line under the name (where the file came from). */
  note?: string;
  /** Shown at the right: view switches, tags. */
  children?: ReactNode;
}

export function ToolFileRow({
  buttonLabel,
  onPick,
  disabled = false,
  name,
  path,
  tooltip,
  note,
  children,
}: ToolFileRowProps) {
  const shown = name || (path ? lastSegment(path) : '');
  const shownName = (
    <span
      className="min-w-0 flex-1 truncate text-sm text-gray-300"
      title={tooltip || path || shown || undefined}
      data-testid="tool-model-name"
    >
      {shown || '未选择模型'}
    </span>
  );
  return (
    <div
      className="flex items-center gap-3 rounded-xl border border-gray-800 bg-gray-900 px-4 py-3"
      data-testid="tool-file-row"
    >
      <button
        type="button"
        disabled={disabled}
        onClick={onPick}
        className="shrink-0 rounded-lg bg-brand-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-brand-700 disabled:opacity-50"
      >
        {buttonLabel}
      </button>
      {note ? (
        <div className="flex min-w-0 flex-1 flex-col">
          {shownName}
          <span className="text-[11px] text-gray-500" data-testid="tool-file-note">
            {note}
          </span>
        </div>
      ) : (
        shownName
      )}
      {children}
    </div>
  );
}

/** The file row of a page that works on one model: the picked file's name, or nothing yet. */
export function ModelFileRow({
  modelPath,
  modelName,
  busy,
  onPick,
}: {
  modelPath: string | null;
  modelName: string;
  busy: boolean;
  onPick(): void;
}) {
  return (
    <ToolFileRow
      buttonLabel={modelPath ? '重新选择文件' : '选择文件'}
      onPick={onPick}
      disabled={busy}
      name={modelName}
      path={modelPath}
    />
  );
}

export interface ToolBusy {
  phase: string;
  progress: number;
  /** Shown while the phase is still empty. */
  fallback: string;
  /** The line under the bar; the whole percent when not given. */
  detail?: ReactNode;
  /** The settings panel stays usable above the cover. */
  belowPanel?: boolean;
}

/** The dimming cover over the viewer while a run is going: phase, bar and whole percent. */
export function ProgressCover({ phase, progress, fallback, detail, belowPanel = false }: ToolBusy) {
  const percent = Math.max(0, Math.min(100, Number.isFinite(progress) ? progress : 0));
  return (
    <div
      className={
        `absolute inset-0 flex flex-col items-center justify-center gap-3 ${coverGround('gray')} ` +
        (belowPanel ? 'z-[5] pl-[340px]' : 'z-20')
      }
      data-testid="tool-progress"
    >
      <Spinner tone="border-brand-500 border-t-transparent" onCover />
      <div className="text-sm text-gray-200" data-testid="tool-phase">
        {phase || fallback}
      </div>
      <div className="h-1.5 w-64 overflow-hidden rounded-full bg-gray-800">
        <div className={`h-full bg-brand-500 ${barEase('transition-all')}`} style={{ width: `${percent}%` }} />
      </div>
      {detail ?? (
        <div className="text-xs text-gray-400" data-testid="tool-percent">
          {Math.round(percent)}%
        </div>
      )}
    </div>
  );
}

/** What the viewer area shows without a model: a message, the pick button and the formats taken. */
export function PickModelCover({ message, hint, onPick }: { message: string; hint: string; onPick(): void }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 pl-[340px] text-gray-400">
      <p className="text-sm">{message}</p>
      <button
        type="button"
        onClick={onPick}
        className="rounded-lg bg-brand-600 px-4 py-2 text-sm text-white hover:bg-brand-700"
      >
        选择模型文件
      </button>
      <p className="text-xs text-gray-500">{hint}</p>
    </div>
  );
}

/** The 340 px settings panel floating at the viewer's top left; its tab folds it to a 2 rem strip. */
function FoldingPanel({ children }: { children: ReactNode }) {
  const [folded, setFolded] = useState(false);
  return (
    <aside
      className="absolute left-0 top-0 z-10 flex h-full transition-transform duration-300"
      style={{ width: 340, transform: folded ? 'translateX(calc(-340px + 2rem))' : 'none' }}
      data-testid="tool-panel"
      data-folded={folded ? 'true' : 'false'}
    >
      <div
        className="h-full min-w-0 flex-1 overflow-y-auto border-r border-gray-800 bg-gray-900/95 p-4"
        inert={folded || undefined}
      >
        {children}
      </div>
      <button
        type="button"
        title={folded ? '展开面板' : '收起面板'}
        aria-label={folded ? '展开面板' : '收起面板'}
        onClick={() => setFolded((f) => !f)}
        className="absolute right-0 top-1/2 flex h-12 w-8 -translate-y-1/2 translate-x-full items-center justify-center rounded-r-lg border border-l-0 border-gray-800 bg-gray-900 text-gray-300 hover:text-white"
      >
        {folded ? '›' : '‹'}
      </button>
    </aside>
  );
}

export interface ToolViewerAreaProps {
  /** The settings panel's contents. */
  panel: ReactNode;
  /** Set while a run is going: the cover shows over the viewer. */
  busy?: ToolBusy | null;
  /** The viewer, or what stands in its place. */
  children: ReactNode;
  /** Corner texts and boxes, positioned by their own classes. */
  overlays?: ReactNode;
  /** The heading above the area. */
  heading?: string;
}

export function ToolViewerArea({ panel, busy, children, overlays, heading = '3D 模型预览' }: ToolViewerAreaProps) {
  return (
    <section className="flex flex-col gap-2">
      <h2 className="text-sm font-medium text-gray-300">{heading}</h2>
      <div
        className="tool-viewer-area relative overflow-hidden rounded-xl border border-gray-800 bg-gray-900"
        style={{ height: 720, minHeight: '24rem' }}
        data-testid="tool-viewer-area"
      >
        <div className="tool-view absolute inset-0">{children}</div>
        {overlays}
        {busy && <ProgressCover {...busy} />}
        <FoldingPanel>{panel}</FoldingPanel>
      </div>
    </section>
  );
}

export interface PanelToggle {
  checked: boolean;
  disabled?: boolean;
  /** "switch" for an on/off setting, plain checkbox otherwise. */
  asSwitch?: boolean;
  onChange(checked: boolean): void;
}

/** A titled block of the settings panel; with `toggle` the whole title row ticks its checkbox. */
export function PanelSection({
  title,
  aside,
  toggle,
  children,
}: {
  title: string;
  aside?: ReactNode;
  toggle?: PanelToggle;
  children: ReactNode;
}) {
  const heading = <h3 className="text-sm font-semibold text-white">{title}</h3>;
  return (
    <section className="mb-4">
      {toggle?.asSwitch ? (
        <Switch
          label={title}
          labelClassName="text-sm font-semibold text-white"
          className="mb-2"
          checked={toggle.checked}
          disabled={toggle.disabled}
          onChange={toggle.onChange}
        />
      ) : toggle ? (
        <label className="mb-2 flex cursor-pointer items-center justify-between gap-2">
          {heading}
          <input
            type="checkbox"
            checked={toggle.checked}
            disabled={toggle.disabled}
            onChange={(e) => toggle.onChange(e.target.checked)}
            className="accent-brand-600"
          />
        </label>
      ) : (
        <div className="mb-2 flex items-center justify-between gap-2">
          {heading}
          {aside}
        </div>
      )}
      {children}
    </section>
  );
}

/** The log lines of the last run: a small scrolling box of monospaced lines. */
export function ToolLogBox({ lines }: { lines: string[] }) {
  if (lines.length === 0) return null;
  return (
    <pre
      className="max-h-28 overflow-y-auto rounded-lg border border-gray-800 bg-gray-950 p-2 font-mono text-xs leading-5 text-gray-400"
      data-testid="tool-logs"
    >
      {lines.join('\n')}
    </pre>
  );
}

/** The panel's closing "说明" block: one short line each. */
export function PanelNotes({ lines }: { lines: readonly string[] }) {
  return (
    <PanelSection title="说明">
      <div className="mt-3 text-xs leading-5 text-gray-400">
        {lines.map((n) => (
          <p key={n}>{n}</p>
        ))}
      </div>
    </PanelSection>
  );
}
