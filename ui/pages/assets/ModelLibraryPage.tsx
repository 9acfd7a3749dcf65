// The model library: imported and cloud models as cards, with tabs, tags, search and a details panel with a live 3D preview.
import { lazy, Suspense, useEffect, useState } from 'react';
import {
  BatchBar,
  BatchCheck,
  CardActions,
  CardTags,
  DetailRow,
  DetailsPanel,
  LibraryToolbar,
  ListNotice,
  MISSING_FILE,
  MissingFileBadge,
  PanelButtons,
  PanelRecordEnd,
  SourceBadge,
  SourceTabs,
  TagBar,
  TagDialog,
} from '../../components/library/LibraryParts';
import { fileNameOf, visibleRecords } from '../../components/library/libraryFilter';
import { useLibraryView } from '../../components/library/useLibraryView';
import { askConfirm } from '../../services/confirm';
import { toast } from '../../services/feedback/toast';
import { dirname, openPath, selectFile } from '../../services/host';
import { fmtBytes } from '../../services/units';
import { useModelLibraryStore, type ModelAsset } from '../../stores/assets/useModelLibraryStore';
import { Spinner } from '../../components/ui/Spinner';
import { SMALL_BUTTON } from '../../components/ui/buttons';
import { BADGE_TONES } from '../../components/ui/tones';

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
const statusText = (r: ModelAsset) => (r.fileMissing ? MISSING_FILE : r.status === 'completed' ? '就绪' : r.status);
const previewSource = (r: ModelAsset) => r.localPath || r.cloudUrl || r.remoteUrl || '';
const NOUNS = { kind: '模型', counted: (n: number) => `${n} 个模型` };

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
  const {
    models,
    selected,
    keyword,
    allTags,
    batchSelected,
    loading,
    loadError,
    sourceFilter,
    downloadState,
    justDownloadedId,
  } = store;
  const view = useLibraryView(store, models, needsDownload, NOUNS);
  const { tagFilter, setTagFilter, batchMode, tagDialogFor, setTagDialogFor, downloading } = view;

  useEffect(() => {
    void useModelLibraryStore.getState().loadModels();
  }, []);

  const visible = visibleRecords(models, IN_TAB[sourceFilter] ?? IN_TAB.all, tagFilter, keyword, (r) => [
    r.name,
    ...r.tags,
    r.prompt,
    r.format,
  ]);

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
    if (await store.importModel(path, name, ext)) toast.success('已导入: ' + name);
  };

  const remove = async (r: ModelAsset) => {
    if (!(await askConfirm('删除该模型？'))) return;
    if (await store.removeModel(r.id)) toast.info('模型已删除');
  };

  const panelOpen = selected !== null && !batchMode;
  const count = (tab: string) => models.filter(IN_TAB[tab]).length;

  return (
    <div className={`space-y-4 p-6 ${panelOpen ? 'mr-[436px] xl:mr-[536px] 2xl:mr-[616px]' : ''}`}>
      <div className="flex flex-wrap items-center gap-3">
        <h1 className="text-xl font-bold text-white">模型库</h1>
        <LibraryToolbar
          searchPlaceholder="搜索模型…"
          keyword={keyword}
          onKeyword={store.setKeyword}
          onImport={() => void importModel()}
          batchMode={batchMode}
          onFlipBatch={view.flipBatch}
        />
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
        <BatchBar
          count={batchSelected.length}
          progress={downloadState.progress}
          onDownload={() => void view.downloadBatch()}
          onRemove={() => void view.removeBatch()}
        />
      )}

      <ListNotice
        loading={loading}
        failure={loadError && `模型库读取失败：${loadError}`}
        empty={visible.length === 0}
        notice={EMPTY_NOTICE[sourceFilter] ?? EMPTY_NOTICE.all}
      />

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
              <div className="absolute left-3 top-3 z-10 flex gap-1">
                <SourceBadge text={badge} tone={tone} />
                {r.fileMissing && <MissingFileBadge />}
              </div>
              {batchMode && <BatchCheck chosen={chosen} />}
              <div className="relative flex aspect-square items-center justify-center overflow-hidden rounded bg-gray-800">
                {r.thumbnail ? (
                  <img src={r.thumbnail} alt={r.name} className="h-full w-full object-cover" />
                ) : (
                  <span className="text-center text-2xl text-gray-400">
                    📦<span className="block text-[10px]">{formatLabel(r.format)}</span>
                  </span>
                )}
                {downloading(r.id) && <Spinner size="small" tone="border-gray-500 border-t-white" cover />}
              </div>
              <div className="mt-1 flex items-center gap-1">
                <span className="truncate text-xs text-gray-200" title={r.name}>
                  {r.name}
                </span>
                <span className="rounded bg-gray-800 px-1 text-[9px] text-gray-400">{r.format}</span>
              </div>
              <CardTags tags={r.tags} />
              {!batchMode && (
                <CardActions
                  id={r.id}
                  canDownload={needsDownload(r)}
                  store={store}
                  view={view}
                  onRemove={() => void remove(r)}
                />
              )}
            </div>
          );
        })}
      </div>

      <p className="text-xs text-gray-500">{`共 ${NOUNS.counted(visible.length)}`}</p>

      {panelOpen && selected && (
        <DetailsPanel
          name={selected.name}
          widths="w-[420px] xl:w-[520px] 2xl:w-[600px]"
          onClose={() => store.selectModel(null)}
        >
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
            <DetailRow label="状态" value={statusText(selected)} />
            <DetailRow label="创建时间" value={new Date(selected.createdAt).toLocaleDateString('zh-CN')} />
            {!!selected.fileSize && <DetailRow label="大小" value={fmtBytes(selected.fileSize)} />}
          </div>
          <NameField
            key={`${selected.id}\n${selected.name}`}
            record={selected}
            onSave={(name) => void store.renameModel(selected.id, name)}
          />
          <PanelButtons onRemove={() => void remove(selected)}>
            {selected.localPath && (
              <button
                type="button"
                className={SMALL_BUTTON}
                onClick={() => void openPath(dirname(selected.localPath) || selected.localPath)}
              >
                打开文件位置
              </button>
            )}
          </PanelButtons>
          <PanelRecordEnd
            record={selected}
            fromCloud={selected.source === 'ai_generate'}
            canDownload={needsDownload(selected)}
            store={store}
            view={view}
          />
        </DetailsPanel>
      )}

      {tagDialogFor && (
        <TagDialog onAdd={(tag) => void store.addTag(tagDialogFor, tag)} onClose={() => setTagDialogFor(null)} />
      )}
    </div>
  );
}
