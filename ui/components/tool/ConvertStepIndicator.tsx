// The seven steps of a local conversion as circles joined by lines, the phase line and its bar.
import { CONVERT_STEP_LABELS, type ConvertStatus } from '../../stores/modeling/useFormatConvertStore';
import { barEase } from '../ui/waiting';

export interface ConvertStepIndicatorProps {
  status: ConvertStatus;
  currentStep: number | null;
  progress: number;
  currentPhase: string;
}

const PHASE_TONE: Record<ConvertStatus, { text: string; bar: string }> = {
  idle: { text: 'text-brand-500', bar: 'bg-brand-500' },
  running: { text: 'text-brand-500', bar: 'bg-brand-500' },
  completed: { text: 'text-green-400', bar: 'bg-green-500' },
  failed: { text: 'text-red-400', bar: 'bg-red-500' },
  cancelled: { text: 'text-gray-400', bar: 'bg-gray-500' },
};

export function ConvertStepIndicator({ status, currentStep, progress, currentPhase }: ConvertStepIndicatorProps) {
  const step = currentStep ?? 0;
  const done = (i: number) => status === 'completed' || i < step;
  const tone = PHASE_TONE[status];
  const percent = status === 'idle' ? 0 : Math.max(0, Math.min(100, progress || 0));
  return (
    <section className="rounded-xl border border-gray-800 bg-gray-900 p-4" data-testid="convert-steps">
      <ol className="mb-3 flex items-center">
        {CONVERT_STEP_LABELS.map((label, index) => {
          const i = index + 1;
          const active = status === 'running' && i === step;
          const state = done(i) ? 'done' : active ? 'active' : 'pending';
          return (
            <li key={label} className="flex flex-1 items-center last:flex-none" data-step={i} data-state={state}>
              <div className="flex flex-col items-center gap-1">
                <span
                  className={
                    'flex h-7 w-7 items-center justify-center rounded-full text-xs font-medium ' +
                    (state === 'done'
                      ? 'bg-green-500 text-white'
                      : state === 'active'
                        ? 'bg-brand-600 text-white ring-4 ring-brand-500/40'
                        : 'bg-gray-800 text-gray-400')
                  }
                >
                  {state === 'done' ? '✓' : i}
                </span>
                <span className="text-[11px] text-gray-400">{label}</span>
              </div>
              {i < CONVERT_STEP_LABELS.length && (
                <span className={'mx-1 mb-4 h-0.5 flex-1 ' + (done(i) ? 'bg-green-500' : 'bg-gray-800')} />
              )}
            </li>
          );
        })}
      </ol>
      <div className="mb-1 flex items-center justify-between text-sm">
        <span className={tone.text} data-testid="convert-phase">
          {currentPhase || '就绪'}
        </span>
        {status === 'running' && <span className="text-gray-300">{Math.round(percent)}%</span>}
        {status === 'completed' && <span className="text-gray-300">100%</span>}
      </div>
      <div className="h-1.5 overflow-hidden rounded-full bg-gray-800">
        <div className={`h-full ${barEase('transition-all')} ${tone.bar}`} style={{ width: `${percent}%` }} />
      </div>
    </section>
  );
}
