/** The small parts of the order views: the status pill, the progress bar, the timeline and the download control. */
import { useState } from 'react';
import {
  formatFullTime,
  getStatusMeta,
  isModelTask,
  statusProgress,
  statusSteps,
  type StepState,
} from '../../services/cloud/orderMeta';
import type { CloudTask } from '../../services/cloud/tasks';
import { toast } from '../../services/feedback/toast';
import { saveFileAs, saveImageAs } from '../../services/saveImage';
import { orderImageSrc, orderModelUrl } from '../../stores/orderSync';
import { EndlessMotion } from '../ui/EndlessMotion';

export function StatusPill({ status }: { status: number }) {
  const meta = getStatusMeta(status);
  return <span className={'rounded-full px-2 py-0.5 text-[11px] ' + meta.pill}>{meta.label}</span>;
}

const BAR_COLOURS: Record<number, string> = {
  0: 'bg-gray-400',
  1: 'bg-yellow-400',
  2: 'bg-green-500',
  3: 'bg-red-500',
  4: 'bg-gray-600',
};

export function StatusProgressBar({ status }: { status: number }) {
  const percent = statusProgress(status);
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      className="h-[6px] w-full overflow-hidden rounded-full bg-gray-800"
    >
      <div className={'h-full ' + (BAR_COLOURS[status] ?? 'bg-gray-400')} style={{ width: percent + '%' }} />
    </div>
  );
}

const STEP_LOOK: Record<StepState, string> = {
  done: 'bg-green-500 text-white',
  current: 'bg-yellow-400 text-gray-950',
  pending: 'bg-gray-700 text-gray-400',
  failed: 'bg-red-500 text-white',
  cancelled: 'bg-gray-600 text-gray-300',
  success: 'bg-green-500 text-white',
};

export function OrderTimeline({ task }: { task: CloudTask }) {
  const steps = statusSteps(task.status);
  return (
    <ol className="space-y-0" data-testid="order-timeline">
      {steps.map((step, i) => (
        <li key={step.key} className="flex gap-3" data-state={step.state}>
          <div className="flex flex-col items-center">
            <EndlessMotion
              motion={step.state === 'current' ? 'order-pulse' : null}
              className={'flex h-7 w-7 items-center justify-center rounded-full text-xs ' + STEP_LOOK[step.state]}
            >
              {step.state === 'done' ? '✓' : step.icon}
            </EndlessMotion>
            {i < steps.length - 1 && (
              <span className={'h-6 w-0.5 ' + (step.state === 'done' ? 'bg-green-500' : 'bg-gray-700')} />
            )}
          </div>
          <div className="pt-1 text-sm">
            <p className="text-gray-200">
              {step.label}
              {step.state === 'current' && '进行中'}
            </p>
            {step.showTime && task.createdAt && (
              <p className="text-xs text-gray-500">{formatFullTime(task.createdAt)}</p>
            )}
          </div>
        </li>
      ))}
    </ol>
  );
}

/** What an order offers for download: a model file or an image, once it has succeeded. */
export function downloadTarget(task: CloudTask): { kind: 'model' | 'image'; source: string } | null {
  if (task.status !== 2) return null;
  if (isModelTask(task)) {
    const url = orderModelUrl(task);
    return url ? { kind: 'model', source: url } : null;
  }
  const src = orderImageSrc(task);
  return src ? { kind: 'image', source: src } : null;
}

/** Saves an order's result through the save dialog; further clicks wait for the one running. */
export function useOrderDownload(task: CloudTask) {
  const [saving, setSaving] = useState(false);
  const target = downloadTarget(task);
  const run = async () => {
    if (!target || saving) return;
    setSaving(true);
    try {
      const name = '订单-' + task.orderNo;
      const outcome =
        target.kind === 'model'
          ? await saveFileAs(target.source, name, { fallbackExt: 'glb', filterName: '3D 模型' })
          : await saveImageAs(target.source, name);
      if (outcome === 'saved') toast.success(target.kind === 'model' ? '模型已保存' : '图片已保存');
      else if (outcome === 'error') toast.error('下载失败，请重试');
    } finally {
      setSaving(false);
    }
  };
  return { target, saving, run };
}
