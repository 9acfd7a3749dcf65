/** The detail drawer of one creation order: image, download, sync into the libraries, timeline and parameters. */
import { useEffect, useState } from 'react';
import {
  formatFullTime,
  getStatusMeta,
  getTaskPrompt,
  getTaskTypeMeta,
  isActiveStatus,
  isModelUrl,
  parseTaskParams,
} from '../../services/cloud/orderMeta';
import type { CloudTask } from '../../services/cloud/tasks';
import { messageOf } from '../../services/errors';
import { toast } from '../../services/feedback/toast';
import { hasHost } from '../../services/host';
import { isOrderSynced, isServerAddress, orderImageSrc, syncOrderToLibrary } from '../../stores/orderSync';
import { OrderThumb } from './OrderRow';
import { OrderTimeline, StatusPill, StatusProgressBar, useOrderDownload } from './orderParts';

type SyncState = 'idle' | 'syncing' | 'synced' | 'failed';

function paramText(value: unknown): string {
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

function SyncControl({ task }: { task: CloudTask }) {
  const [state, setState] = useState<{ id: CloudTask['id']; value: SyncState }>({ id: task.id, value: 'idle' });
  const sync = state.id === task.id ? state.value : 'idle';

  useEffect(() => {
    let live = true;
    void isOrderSynced(task).then((synced) => {
      if (live && synced) setState({ id: task.id, value: 'synced' });
    });
    return () => {
      live = false;
    };
  }, [task]);

  const run = async () => {
    if (sync === 'syncing' || sync === 'synced') return;
    setState({ id: task.id, value: 'syncing' });
    try {
      const flags = await syncOrderToLibrary(task);
      setState({ id: task.id, value: 'synced' });
      if (flags.modelAdded || flags.imageAdded) toast.success('已同步至资产库');
      else toast.info('资产库中已存在该资产，无需重复同步');
    } catch (e) {
      setState({ id: task.id, value: 'failed' });
      toast.error('同步失败，请重试：' + messageOf(e));
    }
  };

  if (sync === 'synced') {
    return (
      <div className="rounded-lg border border-green-700 bg-green-900/30 p-2 text-center text-sm text-green-300">
        已同步至资产库
      </div>
    );
  }
  return (
    <button
      type="button"
      disabled={sync === 'syncing'}
      className={
        'w-full rounded-lg py-2 text-sm disabled:opacity-60 ' +
        (sync === 'failed' ? 'bg-red-700 text-white' : 'bg-gray-800 text-gray-100 hover:bg-gray-700')
      }
      onClick={() => void run()}
    >
      {sync === 'syncing' ? '同步中…' : sync === 'failed' ? '同步失败，点击重试' : '同步到资产库'}
    </button>
  );
}

export function OrderDetailDrawer({ task, onClose }: { task: CloudTask; onClose(): void }) {
  const type = getTaskTypeMeta(task);
  const status = getStatusMeta(task.status);
  const download = useOrderDownload(task);
  const image = orderImageSrc(task);
  const ref = task.referenceImageUrl;
  const showRef = isServerAddress(ref) && !isModelUrl(ref) && ref !== image;
  const extra = Object.entries(parseTaskParams(task.taskParams)).filter(
    ([key, value]) =>
      key !== 'prompt' && key !== 'description' && value !== undefined && value !== null && value !== '',
  );
  const cost = typeof task.costGold === 'number' && task.costGold > 0 ? task.costGold : null;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <div className={'fixed inset-0 z-[9000] ' + (hasHost() ? 'top-[36px]' : '')}>
      <div className="order-fade-in absolute inset-0 bg-black/50" data-testid="drawer-overlay" onClick={onClose} />
      <aside
        role="dialog"
        aria-label="订单详情"
        className="order-drawer-in absolute bottom-0 right-0 top-0 flex w-[430px] max-w-[92vw] flex-col gap-4 overflow-y-auto border-l border-gray-800 bg-gray-950 p-5 text-gray-200"
      >
        <header className="flex items-center gap-2">
          <span className="text-xl">{type.icon}</span>
          <span className="font-semibold">{type.label}</span>
          <StatusPill status={task.status} />
          <button type="button" aria-label="关闭" className="ml-auto text-gray-400 hover:text-white" onClick={onClose}>
            ✕
          </button>
        </header>
        {image ? (
          <OrderThumb task={task} className="max-h-[18rem] w-full rounded-lg" />
        ) : (
          <div className="flex h-32 items-center justify-center text-6xl opacity-40">{type.icon}</div>
        )}
        {download.target && (
          <button
            type="button"
            className="rounded-lg bg-brand-600 py-2 text-sm text-white"
            onClick={() => void download.run()}
          >
            {download.saving ? '下载中…' : download.target.kind === 'model' ? '下载模型' : '下载图片'}
          </button>
        )}
        {task.status === 2 && <SyncControl task={task} />}
        {isActiveStatus(task.status) && (
          <div className="space-y-2 rounded-lg bg-gray-900 p-3 text-sm">
            <p className={status.text}>{status.label}</p>
            <p className="text-gray-400">正在处理，请稍候</p>
            <StatusProgressBar status={task.status} />
          </div>
        )}
        <section>
          <h3 className="mb-2 text-sm font-semibold text-gray-300">状态流转</h3>
          <OrderTimeline task={task} />
        </section>
        <section>
          <h3 className="mb-1 text-sm font-semibold text-gray-300">创作描述</h3>
          <p className="whitespace-pre-wrap text-sm text-gray-200">{getTaskPrompt(task.taskParams)}</p>
        </section>
        <section className="text-sm">
          <h3 className="mb-1 font-semibold text-gray-300">订单信息</h3>
          <dl className="grid grid-cols-[5rem_1fr] gap-y-1">
            <dt className="text-gray-500">订单号</dt>
            <dd className="font-mono">{task.orderNo}</dd>
            <dt className="text-gray-500">类型</dt>
            <dd>{type.icon + ' ' + type.label}</dd>
            <dt className="text-gray-500">状态</dt>
            <dd className={status.text}>{status.label}</dd>
            {cost !== null && (
              <>
                <dt className="text-gray-500">消耗金币</dt>
                <dd>{'⚡ ' + cost}</dd>
              </>
            )}
            <dt className="text-gray-500">创建时间</dt>
            <dd>{formatFullTime(task.createdAt ?? '')}</dd>
          </dl>
        </section>
        {showRef && (
          <section>
            <h3 className="mb-1 text-sm font-semibold text-gray-300">参考图</h3>
            <img src={ref} alt="参考图" className="max-h-48 rounded-lg" />
          </section>
        )}
        {extra.length > 0 && (
          <section className="text-sm">
            <h3 className="mb-1 font-semibold text-gray-300">附加参数</h3>
            <dl className="grid grid-cols-[8rem_1fr] gap-y-1">
              {extra.map(([key, value]) => (
                <div key={key} className="contents">
                  <dt className="truncate text-gray-500">{key}</dt>
                  <dd className="break-all">{paramText(value)}</dd>
                </div>
              ))}
            </dl>
          </section>
        )}
      </aside>
    </div>
  );
}
