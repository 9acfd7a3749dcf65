// The image library: local imports and cloud results as cards, with tabs, tags, search, details, preview and batch work.
import { type ReactNode, useCallback, useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { useShallow } from 'zustand/react/shallow';
import { BackToProcessButton } from '../../components/tool/BackToProcessButton';
import { CoinBadge } from '../../components/tool/CoinBadge';
import { PipelineActionBar } from '../../components/tool/PipelineActionBar';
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
import { createCardThumbnailFeed } from '../../components/library/cardThumbnails';
import { ImageCard, type ImageCardHandlers } from '../../components/library/ImageCard';
import { chosenRecords, fileNameOf } from '../../components/library/libraryFilter';
import { useLibraryView } from '../../components/library/useLibraryView';
import { SmallPicture, SmallPictures, devicePixels } from '../../components/SmallPicture';
import { useLatest } from '../../components/useLatest';
import { WindowedList } from '../../components/ui/WindowedList';
import { askConfirm } from '../../services/confirm';
import { downloadImageTo } from '../../services/downloadImage';
import { messageOf } from '../../services/errors';
import { toast } from '../../services/feedback/toast';
import { isLocalPath } from '../../services/fileSources';
import { selectFiles } from '../../services/host';
import { readLocalImage } from '../../services/imagePreview';
import { fmtBytes } from '../../services/units';
import { useImagePreprocessStore } from '../../stores/concept/useImagePreprocessStore';
import { shownList } from '../../stores/assets/libraryStoreShared';
import { useImageLibraryStore, type ImageAsset } from '../../stores/assets/useImageLibraryStore';
import { usePipelineStore } from '../../stores/usePipelineStore';
import { buttonLook } from '../../components/ui/buttons';
import { BADGE_TONES } from '../../components/ui/tones';

const SOURCE_BADGE: Record<string, [string, string]> = {
  local_import: ['导入', BADGE_TONES.blue],
  local_process: ['本地处理', BADGE_TONES.green],
  server_generate: ['AI生成', BADGE_TONES.purple],
};
const badgeOf = (source: string): [string, string] => SOURCE_BADGE[source] ?? [source, BADGE_TONES.grey];

const EMPTY_NOTICE: Record<string, string> = {
  server: '暂无服务器端资产，使用文生图/图生图功能后会自动保存',
  local: '暂无本地资产，点击『导入』添加或进行本地图像处理',
  all: '暂无图片，点击『导入』添加',
};

const SERVER_TAB_TIP =
  '服务器端 AI 生成图片的张数（本地库）。一笔图生图订单可产出多张图片，故此张数可能多于『创作订单』的完成笔数；换设备/重装后本地图片可能与后端订单不一致。';

const needsDownload = (r: ImageAsset) => r.source === 'server_generate' && !!r.remoteUrl && !r.localPath;
const hasAddress = (r: ImageAsset) => !!(r.localPath || r.remoteUrl);
const NOUNS = { kind: '图片', counted: (n: number) => `${n} 张图片` };
const recordKey = (r: ImageAsset) => r.id;

/** Columns are at least this wide; a card's picture is as wide as its column. */
const MIN_CARD_WIDTH = 140;
const CARD_GAP = 10;
/** The details panel's picture: as wide as the panel on the largest screens. */
const PANEL_WIDTH = 440;

/** The details panel's own picture, read at the panel's size (a card's thumbnail is too small). */
function PanelPicture({ record, onOpen }: { record: ImageAsset; onOpen(): void }) {
  const side = devicePixels(PANEL_WIDTH);
  const [read, setRead] = useState<{ path: string; url: string | null } | null>(null);
  const local = isLocalPath(record.localPath) && !record.fileMissing ? record.localPath : '';
  useEffect(() => {
    if (!local) return;
    let live = true;
    let url: string | null = null;
    void readLocalImage(local, side).then((image) => {
      url = image?.url ?? null;
      if (live) setRead({ path: local, url });
      else if (url) URL.revokeObjectURL(url);
    });
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [local, side]);

  const notice = (
    <p className="py-8 text-center text-sm text-gray-500">
      {record.fileMissing ? MISSING_FILE : record.localPath ? '正在加载预览…' : '无法预览'}
    </p>
  );
  // The picture arrives after the panel is drawn: its box is kept from the start when its size is
  // known, so that the buttons below do not move under the pointer when it comes.
  const ratio = record.width && record.height ? record.width / record.height : null;
  const boxed = (content: ReactNode) =>
    ratio ? (
      <div className="flex w-full items-center justify-center" style={{ aspectRatio: String(ratio) }}>
        {content}
      </div>
    ) : (
      content
    );
  const picture = (src: string) => (
    <img src={src} alt={record.name} title="点击放大查看" className="w-full cursor-zoom-in rounded" onClick={onOpen} />
  );
  if (local) return boxed(read?.path === local && read.url ? picture(read.url) : notice);
  if (!record.remoteUrl) return notice;
  return boxed(
    <div title="点击放大查看" className="w-full cursor-zoom-in" onClick={onOpen}>
      <SmallPicture
        address={record.remoteUrl}
        side={side}
        alt={record.name}
        className="w-full rounded"
        fallback={notice}
      />
    </div>,
  );
}

export default function ImageLibraryPage() {
  return (
    <SmallPictures>
      <ImageLibrary />
    </SmallPictures>
  );
}

function ImageLibrary() {
  const {
    images: wholeLibrary,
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
    counts,
  } = useImageLibraryStore(
    useShallow((s) => ({
      images: s.images,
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
      counts: s.counts,
    })),
  );
  // The page's own tab, tag and search find their own list; unfiltered, it shows the whole library.
  const {
    records: images,
    total,
    loading,
    loadError,
  } = shownList({ found, counts, loading: wholeLoading, loadError: wholeLoadError }, wholeLibrary);
  // The store's actions never change; what the page reads of the state it reads above.
  const store = useImageLibraryStore.getState();
  const setSourceImage = usePipelineStore((s) => s.setSourceImage);
  const navigate = useNavigate();
  const view = useLibraryView({ ...store, batchSelected, downloadState }, images, needsDownload, NOUNS);
  const { batchMode, tagDialogFor, setTagDialogFor } = view;
  const [preview, setPreview] = useState<{ url: string; revoke: boolean } | null>(null);
  const [columnWidth, setColumnWidth] = useState(0);
  const cardSide = devicePixels(columnWidth || MIN_CARD_WIDTH, 64);

  // Each time the page is shown the list is read again, its tag filter empty.
  useEffect(() => {
    const library = useImageLibraryStore.getState();
    library.setTagFilter(null, false);
    void library.loadImages();
  }, []);

  const [feed] = useState(() =>
    createCardThumbnailFeed((arrived) =>
      useImageLibraryStore
        .getState()
        .updateImagesMeta(
          arrived.map(([id, image]) => [
            id,
            { thumbnail: image.url, fileSize: image.fileSize, width: image.width, height: image.height },
          ]),
        ),
    ),
  );
  useEffect(() => () => feed.close(), [feed]);

  const importImages = async () => {
    const paths = await selectFiles([{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] }]);
    if (paths.length === 0) return;
    const files = await Promise.all(
      paths.map(async (path) => {
        const read = await readLocalImage(path, cardSide);
        return {
          path,
          name: fileNameOf(path),
          thumbnail: read?.url,
          fileSize: read?.fileSize ?? 0,
          width: read?.width ?? 0,
          height: read?.height ?? 0,
        };
      }),
    );
    const imported = await store.importImages(files);
    if (imported > 0) toast.success(`已导入 ${imported} 张图片`);
  };
  const sendToProcessing = async (r: ImageAsset) => {
    let path = r.localPath || r.remoteUrl;
    if (!path) {
      toast.error('该图片无有效文件地址，无法送去处理');
      return;
    }
    // Processing reads files or web addresses; an inline image becomes a file first.
    if (path.startsWith('data:')) {
      try {
        path = (await downloadImageTo(path)).localPath;
      } catch (e) {
        toast.error(messageOf(e));
        return;
      }
    }
    const mode = /^https?:\/\//i.test(path) ? 'remote' : 'local';
    // The processing page takes the pipeline's source image once its own input is empty.
    const preprocess = useImagePreprocessStore.getState();
    preprocess.setInputPath('');
    preprocess.setMode(mode);
    setSourceImage(path);
    toast.success(`已送入图片处理（${mode === 'remote' ? '云端' : '本地'}模式）`);
    navigate('/concept/image-preprocess');
  };

  const sendBatchToProcessing = () => {
    if (batchSelected.length === 0) return;
    const [first] = chosenRecords(batchSelected, images, hasAddress);
    if (!first) {
      toast.warning('选中的图片没有可用于处理的有效地址');
      return;
    }
    if (batchSelected.length > 1) toast.info('图片处理为逐张进行，已载入所选的首张图片');
    view.endBatch();
    void sendToProcessing(first);
  };

  const remove = async (r: ImageAsset) => {
    if (!(await askConfirm('删除该图片？'))) return;
    if (await store.removeImage(r.id)) toast.info('已删除');
  };

  const openPreview = async (r: ImageAsset) => {
    // A file on disk is shown whole, not as its thumbnail; its URL is given back when the preview
    // closes. Should it no longer read, the picture the card shows stands in.
    const read = await readLocalImage(r.localPath, 'full');
    const shown = r.thumbnail || r.remoteUrl;
    if (read) setPreview({ url: read.url, revoke: true });
    else if (shown) setPreview({ url: shown, revoke: false });
  };

  // One object for every card, the same from render to render: a card draws again only when its
  // own record or flags change.
  const latest = useLatest({ batchMode, sendToProcessing, openPreview, remove });
  const handlers = useMemo<ImageCardHandlers>(
    () => ({
      click: (r) =>
        latest.current.batchMode
          ? useImageLibraryStore.getState().toggleBatch(r.id)
          : useImageLibraryStore.getState().selectImage(r),
      openPreview: (r) => void latest.current.openPreview(r),
      openTagDialog: setTagDialogFor,
      send: (r) => void latest.current.sendToProcessing(r),
      download: (id) => void useImageLibraryStore.getState().downloadToLocal(id),
      remove: (r) => void latest.current.remove(r),
      thumbnail: (r, side) => feed.request(r.id, r.localPath, side),
    }),
    [latest, setTagDialogFor, feed],
  );
  const renderCard = useCallback(
    (r: ImageAsset) => (
      <ImageCard
        record={r}
        side={cardSide}
        badge={badgeOf(r.source)}
        canDownload={needsDownload(r)}
        chosen={batchMode && batchSelected.includes(r.id)}
        selected={selected?.id === r.id}
        batchMode={batchMode}
        downloading={downloadState.downloadingIds.includes(r.id)}
        handlers={handlers}
      />
    ),
    [cardSide, batchMode, batchSelected, selected, downloadState, handlers],
  );

  const closePreview = () => {
    if (preview?.revoke) URL.revokeObjectURL(preview.url);
    setPreview(null);
  };

  const panelOpen = selected !== null && !batchMode;

  return (
    <div className={`space-y-4 p-6 ${panelOpen ? 'mr-[400px] xl:mr-[456px]' : ''}`}>
      <div className="flex flex-wrap items-center gap-3">
        <BackToProcessButton />
        <div>
          <h1 className="text-xl font-bold text-white">图片库</h1>
          <p className="text-xs text-gray-500">双轨制资产管理：本地导入/处理成品 + 服务器端 AI 生成结果</p>
        </div>
        <LibraryToolbar
          searchPlaceholder="搜索图片…"
          keyword={keyword}
          onKeyword={store.setKeyword}
          onImport={() => void importImages()}
          batchMode={batchMode}
          onFlipBatch={view.flipBatch}
        >
          <CoinBadge size="md" />
        </LibraryToolbar>
      </div>

      <SourceTabs
        active={sourceFilter}
        onPick={store.setSourceFilter}
        tabs={[
          { value: 'all', label: '全部', count: counts.all },
          { value: 'local', label: '本地资产', count: counts.local },
          { value: 'server', label: '服务器端', count: counts.server, tooltip: SERVER_TAB_TIP },
        ]}
      />
      <TagBar tags={allTags} chosen={tagFilter} onChoose={store.setTagFilter} />

      {batchMode && (
        <BatchBar
          count={batchSelected.length}
          progress={downloadState.progress}
          onDownload={() => void view.downloadBatch()}
          onRemove={() => void view.removeBatch()}
        >
          <button
            type="button"
            className={buttonLook.small}
            disabled={batchSelected.length === 0}
            onClick={sendBatchToProcessing}
          >
            送去处理
          </button>
        </BatchBar>
      )}

      <ListNotice
        loading={loading}
        failure={loadError && `图片库读取失败：${loadError}`}
        empty={images.length === 0}
        notice={EMPTY_NOTICE[sourceFilter] ?? EMPTY_NOTICE.all}
      />

      <WindowedList
        items={images}
        itemKey={recordKey}
        renderItem={renderCard}
        minColumnWidth={MIN_CARD_WIDTH}
        gap={CARD_GAP}
        estimatedRowHeight={200}
        onNearEnd={store.loadMore}
        onColumnWidth={setColumnWidth}
        testId="image-grid"
      />

      <p className="text-xs text-gray-500">{`共 ${NOUNS.counted(total)}`}</p>
      <PipelineActionBar currentPath="/assets/images" />

      {panelOpen && selected && (
        <DetailsPanel name={selected.name} widths="w-[384px] xl:w-[440px]" onClose={() => store.selectImage(null)}>
          <PanelPicture record={selected} onOpen={() => void openPreview(selected)} />
          <div className="space-y-1">
            <DetailRow label="格式" value={selected.format.toUpperCase()} />
            <DetailRow
              label="尺寸"
              value={selected.width && selected.height ? `${selected.width}x${selected.height}` : '未知'}
            />
            <DetailRow label="大小" value={selected.fileSize ? fmtBytes(selected.fileSize) : '未知'} />
            <DetailRow label="来源" value={badgeOf(selected.source)[0]} />
            <DetailRow label="创建时间" value={new Date(selected.createdAt).toLocaleDateString('zh-CN')} />
          </div>
          <PanelButtons onRemove={() => void remove(selected)}>
            <button type="button" className={buttonLook.small} onClick={() => void sendToProcessing(selected)}>
              送去处理
            </button>
          </PanelButtons>
          <PanelRecordEnd
            record={selected}
            fromCloud={selected.source === 'server_generate'}
            canDownload={needsDownload(selected)}
            store={store}
            view={view}
          />
        </DetailsPanel>
      )}

      {tagDialogFor && (
        <TagDialog onAdd={(tag) => void store.addTag(tagDialogFor, tag)} onClose={() => setTagDialogFor(null)} />
      )}

      {preview && (
        <div className="fixed inset-0 z-[9500] flex items-center justify-center bg-black/90" onClick={closePreview}>
          <img src={preview.url} alt="预览" className="max-h-[90vh] max-w-[90vw] object-contain" />
        </div>
      )}
    </div>
  );
}
