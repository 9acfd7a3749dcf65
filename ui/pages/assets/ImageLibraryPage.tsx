// The image library: local imports and cloud results as cards, with tabs, tags, search, details, preview and batch work.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { BackToProcessButton } from '../../components/tool/BackToProcessButton';
import { CoinBadge } from '../../components/tool/CoinBadge';
import { PipelineActionBar } from '../../components/tool/PipelineActionBar';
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
import { chosenRecords, fileNameOf, visibleRecords } from '../../components/library/libraryFilter';
import { useLibraryView } from '../../components/library/useLibraryView';
import { askConfirm } from '../../services/confirm';
import { downloadImageTo } from '../../services/downloadImage';
import { messageOf } from '../../services/errors';
import { toast } from '../../services/feedback/toast';
import { selectFiles } from '../../services/host';
import { readLocalImage } from '../../services/imagePreview';
import { fmtBytes } from '../../services/units';
import { useImagePreprocessStore } from '../../stores/concept/useImagePreprocessStore';
import { useImageLibraryStore, type ImageAsset } from '../../stores/assets/useImageLibraryStore';
import { usePipelineStore } from '../../stores/usePipelineStore';
import { Spinner } from '../../components/ui/Spinner';
import { SMALL_BUTTON } from '../../components/ui/buttons';
import { BADGE_TONES } from '../../components/ui/tones';

const SOURCE_BADGE: Record<string, [string, string]> = {
  local_import: ['导入', BADGE_TONES.blue],
  local_process: ['本地处理', BADGE_TONES.green],
  server_generate: ['AI生成', BADGE_TONES.purple],
};
const badgeOf = (source: string) => SOURCE_BADGE[source] ?? [source, BADGE_TONES.grey];

const IN_TAB: Record<string, (r: ImageAsset) => boolean> = {
  all: () => true,
  local: (r) => r.source === 'local_import' || r.source === 'local_process',
  server: (r) => r.source === 'server_generate',
};

const EMPTY_NOTICE: Record<string, string> = {
  server: '暂无服务器端资产，使用文生图/图生图功能后会自动保存',
  local: '暂无本地资产，点击『导入』添加或进行本地图像处理',
  all: '暂无图片，点击『导入』添加',
};

const SERVER_TAB_TIP =
  '服务器端 AI 生成图片的张数（本地库）。一笔图生图订单可产出多张图片，故此张数可能多于『创作订单』的完成笔数；换设备/重装后本地图片可能与后端订单不一致。';

const needsDownload = (r: ImageAsset) => r.source === 'server_generate' && !!r.remoteUrl && !r.localPath;
const pictureOf = (r: ImageAsset) => r.thumbnail || r.remoteUrl;
const hasAddress = (r: ImageAsset) => !!(r.localPath || r.remoteUrl);
const NOUNS = { kind: '图片', counted: (n: number) => `${n} 张图片` };

export default function ImageLibraryPage() {
  const store = useImageLibraryStore();
  const { images, selected, keyword, allTags, batchSelected, loading, loadError, sourceFilter, downloadState } = store;
  const setSourceImage = usePipelineStore((s) => s.setSourceImage);
  const navigate = useNavigate();
  const view = useLibraryView(store, images, needsDownload, NOUNS);
  const { tagFilter, setTagFilter, batchMode, tagDialogFor, setTagDialogFor, downloading } = view;
  const [preview, setPreview] = useState<{ url: string; revoke: boolean } | null>(null);
  const thumbnailsAsked = useRef(new Set<string>());

  useEffect(() => {
    void useImageLibraryStore.getState().loadImages();
  }, []);

  // Reads a thumbnail for every local record that lacks one; a failure is retried at the next change.
  useEffect(() => {
    for (const r of images) {
      if (r.thumbnail || !r.localPath || /^(http|data:|blob:)/.test(r.localPath) || thumbnailsAsked.current.has(r.id))
        continue;
      thumbnailsAsked.current.add(r.id);
      void readLocalImage(r.localPath).then((read) => {
        if (!read) {
          thumbnailsAsked.current.delete(r.id);
          return;
        }
        useImageLibraryStore.getState().updateImageMeta(r.id, {
          thumbnail: read.url,
          fileSize: read.fileSize,
          width: read.width,
          height: read.height,
        });
      });
    }
  }, [images]);

  const visible = visibleRecords(images, IN_TAB[sourceFilter] ?? IN_TAB.all, tagFilter, keyword, (r) => [
    r.name,
    ...r.tags,
    r.prompt,
  ]);

  const importImages = async () => {
    const paths = await selectFiles([{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] }]);
    if (paths.length === 0) return;
    const files = await Promise.all(
      paths.map(async (path) => {
        const read = await readLocalImage(path);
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
    const read = await readLocalImage(r.localPath, true);
    const shown = pictureOf(r);
    if (read) setPreview({ url: read.url, revoke: true });
    else if (shown) setPreview({ url: shown, revoke: false });
  };

  const closePreview = () => {
    if (preview?.revoke) URL.revokeObjectURL(preview.url);
    setPreview(null);
  };

  const panelOpen = selected !== null && !batchMode;
  const count = (tab: string) => images.filter(IN_TAB[tab]).length;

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
          { value: 'all', label: '全部', count: count('all') },
          { value: 'local', label: '本地资产', count: count('local') },
          { value: 'server', label: '服务器端', count: count('server'), tooltip: SERVER_TAB_TIP },
        ]}
      />
      <TagBar tags={allTags} chosen={tagFilter} onChoose={setTagFilter} />

      {batchMode && (
        <BatchBar
          count={batchSelected.length}
          progress={downloadState.progress}
          onDownload={() => void view.downloadBatch()}
          onRemove={() => void view.removeBatch()}
        >
          <button
            type="button"
            className={SMALL_BUTTON}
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
        empty={visible.length === 0}
        notice={EMPTY_NOTICE[sourceFilter] ?? EMPTY_NOTICE.all}
      />

      <div className="grid gap-3" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(140px, 1fr))' }}>
        {visible.map((r) => {
          const chosen = batchSelected.includes(r.id);
          const [badge, tone] = badgeOf(r.source);
          const picture = pictureOf(r);
          return (
            <div
              key={r.id}
              data-testid="image-card"
              className={`group relative cursor-pointer rounded-lg border bg-gray-900 p-2 ${
                (batchMode && chosen) || selected?.id === r.id ? 'border-blue-500' : 'border-gray-800'
              }`}
              onClick={() => (batchMode ? store.toggleBatch(r.id) : store.selectImage(r))}
            >
              <div className="absolute left-3 top-3 z-10 flex gap-1">
                <SourceBadge text={badge} tone={tone} />
                {r.fileMissing && <MissingFileBadge />}
              </div>
              {batchMode && <BatchCheck chosen={chosen} />}
              <div
                className="relative flex aspect-square items-center justify-center overflow-hidden rounded bg-gray-800"
                onDoubleClick={() => void openPreview(r)}
              >
                {picture ? (
                  <img
                    src={picture}
                    alt={r.name}
                    className="h-full w-full object-cover"
                    onError={(e) => (e.currentTarget.style.display = 'none')}
                  />
                ) : (
                  <span className="text-center text-2xl text-gray-400">
                    🖼<span className="block text-[10px]">{r.format.toUpperCase()}</span>
                  </span>
                )}
                {downloading(r.id) && <Spinner size="small" tone="border-gray-500 border-t-white" cover />}
              </div>
              <div className="mt-1 truncate text-xs text-gray-200" title={r.name}>
                {r.name}
              </div>
              <CardTags tags={r.tags} />
              {!batchMode && (
                <CardActions
                  id={r.id}
                  canDownload={needsDownload(r)}
                  store={store}
                  view={view}
                  onRemove={() => void remove(r)}
                >
                  <button type="button" className="text-green-400" onClick={() => void sendToProcessing(r)}>
                    去处理
                  </button>
                </CardActions>
              )}
            </div>
          );
        })}
      </div>

      <p className="text-xs text-gray-500">{`共 ${NOUNS.counted(visible.length)}`}</p>
      <PipelineActionBar currentPath="/assets/images" />

      {panelOpen && selected && (
        <DetailsPanel name={selected.name} widths="w-[384px] xl:w-[440px]" onClose={() => store.selectImage(null)}>
          {pictureOf(selected) ? (
            <img
              src={pictureOf(selected)}
              alt={selected.name}
              title="点击放大查看"
              className="w-full cursor-zoom-in rounded"
              onClick={() => void openPreview(selected)}
            />
          ) : (
            <p className="py-8 text-center text-sm text-gray-500">
              {selected.fileMissing ? MISSING_FILE : selected.localPath ? '正在加载预览…' : '无法预览'}
            </p>
          )}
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
            <button type="button" className={SMALL_BUTTON} onClick={() => void sendToProcessing(selected)}>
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
