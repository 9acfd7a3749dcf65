/**
 * Copies a successful creation order's results into the local libraries ("同步到资产库"), preferring
 * the cloud's own copy of a model over a local row, and tells whether an order is already there.
 * Only web addresses and inline images of the service are ever filed, never a local path.
 */
import { findImageByRemoteUrl, insertImage, insertModel, modelExistsByRemoteUrl } from '../services/assetDb';
import { randomBase36 } from '../services/assetIds';
import { listCloudModels, syncModelFromTask, type CloudModelItem } from '../services/cloud/cloudModels';
import { getFirstResultUrl, getTaskPrompt, isModelTask, isModelUrl, toImageSrc } from '../services/cloud/orderMeta';
import type { CloudTask } from '../services/cloud/tasks';
import { messageOf } from '../services/errors';
import { createLogger } from '../services/host';
import { useAuthStore } from './useAuthStore';
import { useImageLibraryStore } from './assets/useImageLibraryStore';
import { useModelLibraryStore } from './assets/useModelLibraryStore';

const log = createLogger('OrderAssetSync');

export const JUST_DOWNLOADED_MS = 6_000;
const NAME_MAX = 30;

export interface SyncFlags {
  modelAdded: boolean;
  modelSkipped: boolean;
  imageAdded: boolean;
  imageSkipped: boolean;
}

const BASE64 = /^[A-Za-z0-9+/=\s]+$/;

/** An image result as an image source: a web address or inline data, or base64 text made inline. */
function resultImageSrc(text: string | undefined): string | undefined {
  if (!text) return undefined;
  if (/^(https?:|data:)/i.test(text)) return text;
  return BASE64.test(text) ? toImageSrc(text) : undefined;
}

/** A web address or an inline image: the only forms of a server address the page acts on. */
export const isServerAddress = (text: string | undefined): text is string =>
  !!text && (/^https?:\/\//i.test(text) || /^data:image\//i.test(text));

/**
 * The image an order shows and downloads: for an image order its first result (base64 text is one
 * image and never split), for a model order its reference image; none unless it is a server address.
 */
export function orderImageSrc(task: CloudTask): string | undefined {
  let text: string | undefined;
  if (isModelTask(task)) {
    const ref = task.referenceImageUrl;
    text = ref && !isModelUrl(ref) ? ref : undefined;
  } else {
    const result = task.resultUrl?.trim();
    text = result && /^https?:/i.test(result) ? getFirstResultUrl(task) : resultImageSrc(result);
  }
  return isServerAddress(text) ? text : undefined;
}

/** The image results of an order: web addresses split at commas, or its one inline image. */
export function orderImageUrls(task: CloudTask): string[] {
  const result = task.resultUrl?.trim() ?? '';
  if (!result) return [];
  if (!/^https?:/i.test(result)) {
    const src = resultImageSrc(result);
    return isServerAddress(src) ? [src] : [];
  }
  return result
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s && isServerAddress(s));
}

/** A model order's file: its first result when that is a web address. */
export function orderModelUrl(task: CloudTask): string | undefined {
  const url = getFirstResultUrl(task);
  return url && /^https?:\/\//i.test(url) ? url : undefined;
}

export function assetName(description: string, kind: 'model' | 'image', now = Date.now()): string {
  const text = description.trim() === '—' ? '' : description.trim();
  if (!text) return `${kind}_${now}`;
  const chars = [...text];
  return chars.length > NAME_MAX ? chars.slice(0, NAME_MAX).join('') + '…' : text;
}

const MODEL_FORMATS: [string[], string][] = [
  [['.gltf'], 'gltf'],
  [['.obj'], 'obj'],
  [['.stl'], 'stl'],
  [['.fbx'], 'fbx'],
  [['.step', '.stp'], 'step'],
  [['.3mf'], '3mf'],
  [['.usdz'], 'usdz'],
];

export function modelFormatOf(url: string): string {
  const path = url.split('?')[0].toLowerCase();
  return MODEL_FORMATS.find(([exts]) => exts.some((ext) => path.includes(ext)))?.[1] ?? 'glb';
}

export function imageFormatOf(url: string): string {
  const lower = url.toLowerCase();
  if (lower.includes('.jpg') || lower.includes('.jpeg') || lower.startsWith('data:image/jpeg')) return 'jpg';
  if (lower.includes('.webp') || lower.startsWith('data:image/webp')) return 'webp';
  if (lower.includes('.bmp')) return 'bmp';
  return 'png';
}

const description = (task: CloudTask) => {
  const text = getTaskPrompt(task.taskParams).trim();
  return text === '—' ? '' : text;
};

/** The cloud list's copy of an order's model. Ids are compared as text: the service may send either form. */
export async function findCloudModelForTask(task: CloudTask): Promise<CloudModelItem | undefined> {
  try {
    const page = await listCloudModels({ page: 1, pageSize: 200, sortField: 'created_at', sortOrder: 'desc' });
    return (page?.list ?? []).find((m) => m.sourceTaskId !== undefined && String(m.sourceTaskId) === String(task.id));
  } catch (e) {
    log.warn('拉取后端 model_assets 失败（回退任务数据）: ' + messageOf(e));
    return undefined;
  }
}

const signedInId = () => {
  const user = useAuthStore.getState().user;
  return user ? String(user.userId) : null;
};

export async function isOrderSynced(task: CloudTask): Promise<boolean> {
  const userId = signedInId();
  if (!userId || task.status !== 2) return false;
  try {
    if (isModelTask(task)) {
      const url = orderModelUrl(task);
      if (!url) return false;
      if (await findCloudModelForTask(task)) return true;
      return await modelExistsByRemoteUrl(userId, url);
    }
    const first = orderImageUrls(task)[0];
    if (!first) return false;
    return (await findImageByRemoteUrl(userId, first)) !== null;
  } catch (e) {
    log.warn('isOrderSynced 检查失败: ' + messageOf(e));
    return false;
  }
}

async function fileImage(userId: string, url: string, prompt: string, flags: SyncFlags) {
  if (await findImageByRemoteUrl(userId, url)) {
    flags.imageSkipped = true;
    return;
  }
  await insertImage({
    id: `sync-img-${Date.now()}-${randomBase36()}`,
    user_id: userId,
    path: '',
    name: assetName(prompt, 'image'),
    size: 0,
    format: imageFormatOf(url),
    width: 0,
    height: 0,
    source: 'server_generate',
    tags: JSON.stringify(['订单同步']),
    remote_url: url,
    prompt: prompt || null,
    category_id: null,
  });
  flags.imageAdded = true;
}

export async function syncOrderToLibrary(task: CloudTask): Promise<SyncFlags> {
  const userId = signedInId();
  if (!userId) throw new Error('未登录，无法同步资产');
  if (task.status !== 2) throw new Error('仅成功订单可同步到资产库');
  const flags: SyncFlags = { modelAdded: false, modelSkipped: false, imageAdded: false, imageSkipped: false };
  const prompt = description(task);
  const model = isModelTask(task);
  let insertedModelId: string | null = null;

  if (model) {
    const url = orderModelUrl(task);
    if (!url) throw new Error('订单无模型交付物');
    if (await findCloudModelForTask(task)) {
      flags.modelSkipped = true;
    } else {
      let copied: CloudModelItem | null = null;
      try {
        copied = await syncModelFromTask(task.id);
      } catch (e) {
        log.warn('后端模型资产同步失败，回退本地入库: ' + messageOf(e));
      }
      if (copied) flags.modelAdded = true;
      else if (await modelExistsByRemoteUrl(userId, url)) flags.modelSkipped = true;
      else {
        insertedModelId = `sync-${Date.now()}-${randomBase36()}`;
        await insertModel({
          id: insertedModelId,
          user_id: userId,
          path: '',
          name: assetName(prompt, 'model'),
          format: modelFormatOf(url),
          faces: 0,
          vertices: 0,
          size: 0,
          source: 'sync_from_order',
          tags: JSON.stringify(['订单同步', 'AI生成']),
          version: 1,
          file_hash: null,
          remote_url: url,
          prompt: prompt || null,
        });
        flags.modelAdded = true;
      }
    }
    const ref = task.referenceImageUrl;
    if (ref && !isModelUrl(ref) && isServerAddress(ref)) await fileImage(userId, ref, prompt, flags);
  } else {
    const urls = orderImageUrls(task);
    if (urls.length === 0) throw new Error('订单无图片交付物');
    for (const url of urls) await fileImage(userId, url, prompt, flags);
  }

  try {
    if (model) await useModelLibraryStore.getState().loadModels();
    if (flags.imageAdded || flags.imageSkipped) await useImageLibraryStore.getState().loadImages();
  } catch (e) {
    log.warn('刷新资产库视图失败（不影响同步结果）: ' + messageOf(e));
  }

  if (insertedModelId) {
    const id = insertedModelId;
    useModelLibraryStore.setState({ justDownloadedId: id });
    setTimeout(() => {
      if (useModelLibraryStore.getState().justDownloadedId === id)
        useModelLibraryStore.setState({ justDownloadedId: null });
    }, JUST_DOWNLOADED_MS);
  }

  log.info(
    `订单资产同步完成 orderNo=${task.orderNo} modelAdded=${flags.modelAdded} modelSkipped=${flags.modelSkipped} imageAdded=${flags.imageAdded} imageSkipped=${flags.imageSkipped}`,
  );
  return flags;
}
