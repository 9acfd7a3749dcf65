// The model library: imported and cloud models as cards, with tabs, tags, search and a details panel with a live 3D preview.
import { lazy, Suspense, useEffect, useState } from 'react';
import {
  BADGE_TONES,
  BatchBar,
  CardTags,
  DANGER_BUTTON,
  DetailRow,
  PanelTags,
  RemoteAddress,
  SMALL_BUTTON,
  SourceBadge,
  SourceTabs,
  Spinner,
  TagBar,
  TagDialog,
} from '../../components/library/LibraryParts';
import { chosenRecords, fileNameOf, visibleRecords } from '../../components/library/libraryFilter';
import { askConfirm } from '../../services/confirm';
import { toast } from '../../services/feedback/toast';
import { dirname, openPath, selectFile } from '../../services/host';
import { useModelLibraryStore, type ModelAsset } from '../../stores/useModelLibraryStore';

// The viewer and three.js load only when the details panel first needs them.
const ModelViewer = lazy(() => import('../../components/viewer/ModelViewer'));

const FORMAT_LABEL: Record<string, string> = { glb: 'GLB', gltf: 'GLTF', obj: 'OBJ', stl: 'STL', fbx: 'FBX' };
const IMPORTABLE = Object.keys(FORMAT_LABEL);
const formatLabel = (format: string) => FORMAT_LABEL[format] ?? format.toUpperCase();

const SOURCE_BADGE: Record<string, [string, string]> = {
  local_upload: ['导入', BADGE_TONES.blue],
  cloud_sync: ['云同步', BADGE_TONES.green],
  ai_generate: ['AI生成', BADGE_TONES.purple],
  sync_from_order: ['订单同步', BADGE_TONES.amber],
};
const badgeOf = (source: string) => SOURCE_BADGE[source] ?? [source, BADGE_TONES.grey];

const IN_TAB: Record<string, (r: ModelAsset) => boolean> = {
  all: () => true,
  local: (r) => r.source === 'local_upload' || r.source === 'cloud_sync' || r.source === 'sync_from_order',
  server: (r) => r.source === 'ai_generate',
};

const EMPTY_NOTICE: Record<string, string> = {
  server: '暂无服务器端资产，使用 AI 3D 生成功能后会自动保存',
  local: '暂无本地资产，点击『导入』添加',
  all: '暂无模型，点击『导入』添加',
};

const needsDownload = (r: ModelAsset) =>
  (r.source === 'ai_generate' || r.source === 'sync_from_order') && !!r.remoteUrl && !r.localPath;
const previewSource = (r: ModelAsset) => r.localPath || r.cloudUrl || r.remoteUrl || '';

function NameField({ record, onSave }: { record: ModelAsset; onSave(name: string): void }) {
  const [text, setText] = useState(record.name);
  const trimmed = text.trim();
  const canSave = trimmed !== '' && trimmed !== record.name;
  return (
    <div>
      <div className="mb-1 text-xs text-gray-500">名称</div>
      <div className="flex gap-2">
        <input
          placeholder="输入新名称"
          className="flex-1 rounded-lg border border-gray-700 bg-gray-800 px-3 py-1.5 text-sm text-gray-200"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && canSave && onSave(trimmed)}
        />
        <button type="button" className={SMALL_BUTTON} disabled={!canSave} onClick={() => onSave(trimmed)}>
          保存
        </button>
      </div>
    </div>
  );
}

export default function ModelLibraryPage() {
  const store = useModelLibraryStore();
  const { models, selected, keyword, allTags, batchSelected, loading, sourceFilter, downloadState, justDownloadedId } =
    store;
  const [tagFilter, setTagFilter] = useState<string | null>(null);
  const [batchMode, setBatchMode] = useState(false);
  const [tagDialogFor, setTagDialogFor] = useState<string | null>(null);

  useEffect(() => {
    void useModelLibraryStore.getState().loadModels();
  }, []);

  const visible = visibleRecords(models, IN_TAB[sourceFilter] ?? IN_TAB.all, tagFilter, keyword, (r) => [
    r.name,
    ...r.tags,
    r.prompt,
    r.format,
  ]);

  const flipBatch = () => {
    setBatchMode((on) => !on);
    store.clearBatch();
  };

  const importModel = async () => {
    const path = await selectFile([{ name: '3D 模型', extensions: IMPORTABLE }]);
    if (!path) return;
    const name = fileNameOf(path);
    const dot = name.lastIndexOf('.');
    const ext = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
    if (!IMPORTABLE.includes(ext)) {
      toast.error('不支持的文件格式');
      return;
    }
    store.importModel(path, name, ext);
    toast.success('已导入: ' + name);
  };

  const downloadBatch = async () => {
    const ids = chosenRecords(batchSelected, models, needsDownload).map((r) => r.id);
    if (ids.length === 0) {
      toast.warning('选中的模型中没有需要下载的服务器端资产');
      return;
    }
    await store.downloadBatchToLocal(ids);
    store.clearBatch();
    setBatchMode(false);
  };

  const removeBatch = async () => {
    const count = batchSelected.length;
    if (count === 0 || !(await askConfirm(`确认删除 ${count} 个模型？`))) return;
    store.batchRemove([...batchSelected]);
    toast.info(`已删除 ${count} 个模型`);
  };

  const remove = async (r: ModelAsset) => {
    if (!(await askConfirm('删除该模型？'))) return;
    store.removeModel(r.id);
    toast.info('模型已删除');
  };

  const downloading = (id: string) => downloadState.downloadingIds.includes(id);
  const panelOpen = selected !== null && !batchMode;
  const count = (tab: string) => models.filter(IN_TAB[tab]).length;

  return (
    <div className={`space-y-4 p-6 ${panelOpen ? 'mr-[436px] xl:mr-[536px] 2xl:mr-[616px]' : ''}`}>
      <div className="flex flex-wrap items-center gap-3">
        <h1 className="text-xl font-bold text-white">模型库</h1>
        <div className="ml-auto flex items-center gap-2">
          <input
            placeholder="搜索模型…"
            className="w-48 rounded-lg border border-gray-700 bg-gray-800 px-3 py-1.5 text-sm text-gray-200"
            value={keyword}
            onChange={(e) => store.setKeyword(e.target.value)}
          />
          <button
            type="button"
            className="rounded-lg bg-blue-600 px-3 py-1.5 text-sm text-white"
            onClick={() => void importModel()}
          >
            + 导入
          </button>
          <button type="button" className={SMALL_BUTTON} onClick={flipBatch}>
            {batchMode ? '取消批量' : '批量操作'}
          </button>
        </div>
      </div>

      <SourceTabs
        active={sourceFilter}
        onPick={store.setSourceFilter}
        tabs={[
          { value: 'all', label: '全部', count: count('all') },
          { value: 'local', label: '本地资产', count: count('local') },
          { value: 'server', label: '服务器端', count: count('server') },
        ]}
      />
      <TagBar tags={allTags} chosen={tagFilter} onChoose={setTagFilter} />

      {batchMode && (
        <BatchBar count={batchSelected.length} progress={downloadState.progress}>
          <button
            type="button"
            className={SMALL_BUTTON}
            disabled={batchSelected.length === 0}
            onClick={() => void downloadBatch()}
          >
            批量下载到本地
          </button>
          <button
            type="button"
            className={DANGER_BUTTON}
            disabled={batchSelected.length === 0}
            onClick={() => void removeBatch()}
          >
            批量删除
          </button>
        </BatchBar>
      )}

      {loading && <p className="text-sm text-gray-500">加载中…</p>}
      {!loading && visible.length === 0 && (
        <p className="py-12 text-center text-sm text-gray-500">{EMPTY_NOTICE[sourceFilter] ?? EMPTY_NOTICE.all}</p>
      )}

      <div className="grid gap-3" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(150px, 1fr))' }}>
        {visible.map((r) => {
          const chosen = batchSelected.includes(r.id);
          const fresh = r.id === justDownloadedId;
          const [badge, tone] = badgeOf(r.source);
          const frame = fresh
            ? 'border-green-500'
            : (batchMode && chosen) || selected?.id === r.id
              ? 'border-blue-500'
              : 'border-gray-800';
          return (
            <div
              key={r.id}
              data-testid="model-card"
              className={`group relative cursor-pointer rounded-lg border bg-gray-900 p-2 ${frame}`}
              onClick={() => (batchMode ? store.toggleBatch(r.id) : store.selectModel(r))}
            >
              {fresh && (
                <span className="absolute -top-2 left-1/2 z-10 -translate-x-1/2 rounded bg-green-600 px-2 text-[10px] text-white">
                  已下载到本地
                </span>
              )}
              <div className="absolute left-3 top-3 z-10">
                <SourceBadge text={badge} tone={tone} />
              </div>
              {batchMode && (
                <span className="absolute right-3 top-3 z-10 flex h-4 w-4 items-center justify-center rounded border border-gray-500 bg-gray-900 text-[10px] text-white">
                  {chosen ? '✓' : ''}
                </span>
              )}
              <div className="relative flex aspect-square items-center justify-center overflow-hidden rounded bg-gray-800">
                {r.thumbnail ? (
                  <img src={r.thumbnail} alt={r.name} className="h-full w-full object-cover" />
                ) : (
                  <span className="text-center text-2xl text-gray-600">
                    📦<span className="block text-[10px]">{formatLabel(r.format)}</span>
                  </span>
                )}
                {downloading(r.id) && <Spinner />}
              </div>
              <div className="mt-1 flex items-center gap-1">
                <span className="truncate text-xs text-gray-200" title={r.name}>
                  {r.name}
                </span>
                <span className="rounded bg-gray-800 px-1 text-[9px] text-gray-400">{r.format}</span>
              </div>
              <CardTags tags={r.tags} />
              {!batchMode && (
                <div className="mt-1 hidden gap-1 text-[10px] group-hover:flex" onClick={(e) => e.stopPropagation()}>
                  <button type="button" className="text-blue-400" onClick={() => setTagDialogFor(r.id)}>
                    +标签
                  </button>
                  {needsDownload(r) && (
                    <button
                      type="button"
                      className="text-purple-400 disabled:opacity-50"
                      disabled={downloading(r.id)}
                      onClick={() => void store.downloadToLocal(r.id)}
                    >
                      下载
                    </button>
                  )}
                  <button type="button" className="text-red-400" onClick={() => void remove(r)}>
                    删除
                  </button>
                </div>
              )}
            </div>
          );
        })}
      </div>

      <p className="text-xs text-gray-500">{`共 ${visible.length} 个模型`}</p>

      {panelOpen && selected && (
        <aside className="fixed bottom-0 right-0 top-[36px] z-20 w-[420px] space-y-4 overflow-y-auto border-l border-gray-800 bg-gray-950 p-4 xl:w-[520px] 2xl:w-[600px]">
          <div className="flex items-center gap-2">
            <h2 className="truncate font-semibold text-white" title={selected.name}>
              {selected.name}
            </h2>
            <button
              type="button"
              className="ml-auto text-xs text-gray-400 hover:text-white"
              onClick={() => store.selectModel(null)}
            >
              收起 ✕
            </button>
          </div>
          <div className="h-[20rem] overflow-hidden rounded bg-gray-900 xl:h-[24rem] 2xl:h-[28rem]">
            {previewSource(selected) ? (
              <Suspense fallback={<p className="py-20 text-center text-sm text-gray-500">3D 引擎加载中…</p>}>
                <ModelViewer modelUrl={previewSource(selected)} formatHint={selected.format} lockCenter draggable />
              </Suspense>
            ) : (
              <p className="py-20 text-center text-sm text-gray-500">无可预览的模型</p>
            )}
          </div>
          {previewSource(selected) && (
            <p className="text-[10px] text-gray-500">左键按住模型拖拽移位，空白处拖动旋转视角，滚轮缩放</p>
          )}
          <div className="space-y-1">
            <DetailRow label="格式" value={formatLabel(selected.format)} />
            <DetailRow label="来源" value={badgeOf(selected.source)[0]} />
            <DetailRow label="状态" value={selected.status === 'completed' ? '就绪' : selected.status} />
            <DetailRow label="创建时间" value={new Date(selected.createdAt).toLocaleDateString('zh-CN')} />
            {!!selected.fileSize && (
              <DetailRow label="大小" value={`${(selected.fileSize / 1024 / 1024).toFixed(1)} MB`} />
            )}
          </div>
          <NameField
            key={`${selected.id}\n${selected.name}`}
            record={selected}
            onSave={(name) => void store.renameModel(selected.id, name)}
          />
          <div className="flex gap-2">
            {selected.localPath && (
              <button
                type="button"
                className={SMALL_BUTTON}
                onClick={() => void openPath(dirname(selected.localPath) || selected.localPath)}
              >
                打开文件位置
              </button>
            )}
            <button type="button" className={DANGER_BUTTON} onClick={() => void remove(selected)}>
              删除
            </button>
          </div>
          {selected.prompt && (
            <div>
              <div className="mb-1 text-xs text-gray-500">生成描述</div>
              <p className="text-xs text-gray-300">{selected.prompt}</p>
            </div>
          )}
          {selected.source === 'ai_generate' && selected.remoteUrl && <RemoteAddress url={selected.remoteUrl} />}
          {needsDownload(selected) && (
            <button
              type="button"
              className={SMALL_BUTTON}
              disabled={downloading(selected.id)}
              onClick={() => void store.downloadToLocal(selected.id)}
            >
              {downloading(selected.id) ? '下载中...' : '下载到本地'}
            </button>
          )}
          {selected.source === 'ai_generate' && selected.localPath && (
            <p className="text-xs text-green-400">已下载到本地</p>
          )}
          <PanelTags
            tags={selected.tags}
            onRemove={(t) => store.removeTag(selected.id, t)}
            onAdd={() => setTagDialogFor(selected.id)}
          />
        </aside>
      )}

      {tagDialogFor && (
        <TagDialog onAdd={(tag) => store.addTag(tagDialogFor, tag)} onClose={() => setTagDialogFor(null)} />
      )}
    </div>
  );
}
