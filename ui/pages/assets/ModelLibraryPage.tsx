// The model library: imported and cloud models as cards, with tabs, tags, search and a details panel with a live 3D preview.
import { lazy, Suspense, useCallback, useEffect, useMemo, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import {
  BatchBar,
  DetailRow,
  DetailsPanel,
  LibraryToolbar,
  ListNotice,
  MISSING_FILE,
  PanelButtons,
  PanelRecordEnd,
  SourceTabs,
  TagBar,
  TagDialog,
} from '../../components/library/LibraryParts';
import { fileNameOf } from '../../components/library/libraryFilter';
import { ModelCard, type ModelCardHandlers } from '../../components/library/ModelCard';
import { useLibraryView } from '../../components/library/useLibraryView';
import { SmallPictures, devicePixels } from '../../components/SmallPicture';
import { useLatest } from '../../components/useLatest';
import { WindowedList } from '../../components/ui/WindowedList';
import { askConfirm } from '../../services/confirm';
import { toast } from '../../services/feedback/toast';
import { dirname, openPath, selectFile } from '../../services/host';
import { fmtBytes } from '../../services/units';
import { shownList } from '../../stores/assets/libraryStoreShared';
import { useModelLibraryStore, type ModelAsset } from '../../stores/assets/useModelLibraryStore';
import { buttonLook } from '../../components/ui/buttons';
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
const badgeOf = (source: string): [string, string] => SOURCE_BADGE[source] ?? [source, BADGE_TONES.grey];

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
const recordKey = (r: ModelAsset) => r.id;
/** Columns are at least this wide; a card's picture is as wide as its column. */
const MIN_CARD_WIDTH = 150;
const CARD_GAP = 10;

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
        <button type="button" className={buttonLook.small} disabled={!canSave} onClick={() => onSave(trimmed)}>
          保存
        </button>
      </div>
    </div>
  );
}

export default function ModelLibraryPage() {
  return (
    <SmallPictures>
      <ModelLibrary />
    </SmallPictures>
  );
}

function ModelLibrary() {
  const {
    models: wholeLibrary,
    found,
    selected,
    keyword,
    allTags,
    batchSelected,
    loading: wholeLoading,
    loadError: wholeLoadError,
    sourceFilter,
    tagFilter,
    downloadState,
    justDownloadedId,
    counts,
  } = useModelLibraryStore(
    useShallow((s) => ({
      models: s.models,
      found: s.found,
      selected: s.selected,
      keyword: s.keyword,
      allTags: s.allTags,
      batchSelected: s.batchSelected,
      loading: s.loading,
      loadError: s.loadError,
      sourceFilter: s.sourceFilter,
      tagFilter: s.tagFilter,
      downloadState: s.downloadState,
      justDownloadedId: s.justDownloadedId,
      counts: s.counts,
    })),
  );
  // The page's own tab, tag and search find their own list; unfiltered, it shows the whole library.
  const {
    records: models,
    total,
    loading,
    loadError,
  } = shownList({ found, counts, loading: wholeLoading, loadError: wholeLoadError }, wholeLibrary);
  // The store's actions never change; what the page reads of the state it reads above.
  const store = useModelLibraryStore.getState();
  const view = useLibraryView({ ...store, batchSelected, downloadState }, models, needsDownload, NOUNS);
  const { batchMode, tagDialogFor, setTagDialogFor } = view;
  const [columnWidth, setColumnWidth] = useState(0);
  const cardSide = devicePixels(columnWidth || MIN_CARD_WIDTH, 64);

  // Each time the page is shown the list is read again, its tag filter empty.
  useEffect(() => {
    const library = useModelLibraryStore.getState();
    library.setTagFilter(null, false);
    void library.loadModels();
  }, []);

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

  // One object for every card, the same from render to render.
  const latest = useLatest({ batchMode, remove });
  const handlers = useMemo<ModelCardHandlers>(
    () => ({
      click: (r) =>
        latest.current.batchMode
          ? useModelLibraryStore.getState().toggleBatch(r.id)
          : useModelLibraryStore.getState().selectModel(r),
      openTagDialog: setTagDialogFor,
      download: (id) => void useModelLibraryStore.getState().downloadToLocal(id),
      remove: (r) => void latest.current.remove(r),
    }),
    [latest, setTagDialogFor],
  );
  const renderCard = useCallback(
    (r: ModelAsset) => (
      <ModelCard
        record={r}
        side={cardSide}
        badge={badgeOf(r.source)}
        formatLabel={formatLabel(r.format)}
        canDownload={needsDownload(r)}
        chosen={batchMode && batchSelected.includes(r.id)}
        selected={selected?.id === r.id}
        fresh={r.id === justDownloadedId}
        batchMode={batchMode}
        downloading={downloadState.downloadingIds.includes(r.id)}
        handlers={handlers}
      />
    ),
    [cardSide, batchMode, batchSelected, selected, justDownloadedId, downloadState, handlers],
  );

  const panelOpen = selected !== null && !batchMode;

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
          { value: 'all', label: '全部', count: counts.all },
          { value: 'local', label: '本地资产', count: counts.local },
          { value: 'server', label: '服务器端', count: counts.server },
        ]}
      />
      <TagBar tags={allTags} chosen={tagFilter} onChoose={store.setTagFilter} />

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
        empty={models.length === 0}
        notice={EMPTY_NOTICE[sourceFilter] ?? EMPTY_NOTICE.all}
      />

      <WindowedList
        items={models}
        itemKey={recordKey}
        renderItem={renderCard}
        minColumnWidth={MIN_CARD_WIDTH}
        gap={CARD_GAP}
        estimatedRowHeight={210}
        onNearEnd={store.loadMore}
        onColumnWidth={setColumnWidth}
        testId="model-grid"
      />

      <p className="text-xs text-gray-500">{`共 ${NOUNS.counted(total)}`}</p>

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
                className={buttonLook.small}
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
