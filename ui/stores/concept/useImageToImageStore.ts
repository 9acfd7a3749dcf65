/**
 * Image to image: up to three reference images (uploaded at once, under the sensitive-data consent),
 * a description, and one asynchronous job at a time, submitted and followed on the cloud run
 * skeleton (every 5 s, 60 reads at most). The job runs in the store, so leaving the page does not
 * stop it. Held in memory; a different user's sign-in starts it anew and drops answers meant for
 * the previous user, whose images are filed under them all the same.
 */
import { create } from 'zustand';
import { BAD_ANSWER_CODE } from '../../services/cloud/paidRequest';
import { queryImageJob, submitImageJob, type ImageJobBody, type ImageJobStatus } from '../../services/cloud/seedream';
import { uploadImage } from '../../services/cloud/upload';
import { ApiError, messageOr } from '../../services/errors';
import { pageAddressImage, readLocalImage } from '../../services/imageFiles';
import { imageSizeOf } from '../../services/imageSize';
import { hasHost } from '../../services/host';
import { createLogger } from '../../services/logger';
import { friendlyError } from '../../services/feedback/friendlyError';
import { toast } from '../../services/feedback/toast';
import { DEFAULT_RESOLUTION, resultGridActions, isWebAddress, type GeneratedImage } from './aiImageShared';
import { formEpoch, ownedByUser } from '../formOwner';
import { createCloudRuns } from '../tools/cloudRun';
import { generatedName } from '../assets/libraryStoreShared';
import { useAuthStore } from '../useAuthStore';
import { useImageLibraryStore, type ImageAsset } from '../assets/useImageLibraryStore';

const log = createLogger('图生图');

export const MAX_REFERENCE_IMAGES = 3;
export const IMAGE_JOB_POLL_INTERVAL_MS = 5_000;
export const IMAGE_JOB_MAX_POLLS = 60;
export const IMAGE_TO_IMAGE_PROMPT_MAX = 1024;
export const IMAGE_JOB_TIMEOUT = '生成超时，请稍后在创作订单中查看结果';

export interface ReferenceImage {
  id: string;
  /** A blob URL of the local file, or the image's URL. */
  preview: string;
  /** The http(s) URL the service reads; none while the upload runs. */
  uploadedUrl: string | null;
  dims: { width: number; height: number } | null;
}

export interface ImageToImageForm {
  prompt: string;
  resolution: string;
}

interface ImageToImageFields {
  form: ImageToImageForm;
  refs: ReferenceImage[];
  currentJobId: string | null;
  generating: boolean;
  pollStatus: string;
  error: string | null;
  results: GeneratedImage[];
  selectedId: string | null;
}

interface ImageToImageState extends ImageToImageFields {
  setForm(partial: Partial<ImageToImageForm>): void;
  resetForm(): void;
  addRefFile(file: File): Promise<void>;
  addRefUrl(url: string, dims?: { width: number; height: number } | null): boolean;
  /** A reference from the image library; resolves true when the picker may close. */
  addRefFromLibrary(item: ImageAsset): Promise<boolean>;
  removeRef(id: string): void;
  moveRef(id: string, step: -1 | 1): void;
  generate(): Promise<boolean>;
  selectImage(id: string | null): void;
  clearResults(): void;
  reset(): void;
}

const initialForm = (): ImageToImageForm => ({ prompt: '', resolution: DEFAULT_RESOLUTION });
const initialFields = (): ImageToImageFields => ({
  form: initialForm(),
  refs: [],
  currentJobId: null,
  generating: false,
  pollStatus: '',
  error: null,
  results: [],
  selectedId: null,
});

let refCounter = 0;
const newRefId = () => `ref-${Date.now()}-${refCounter++}`;

const releasePreview = (ref: ReferenceImage) => {
  if (ref.preview.startsWith('blob:')) URL.revokeObjectURL(ref.preview);
};

export const useImageToImageStore = create<ImageToImageState>()((set, get) => {
  const patchRef = (id: string, patch: Partial<ReferenceImage>) =>
    set((s) => ({ refs: s.refs.map((r) => (r.id === id ? { ...r, ...patch } : r)) }));
  const rereadCoins = () => void useAuthStore.getState().fetchUserInfo();
  const jobFailed = (error: string) => ({ error, generating: false, pollStatus: '', currentJobId: null });
  const runs = createCloudRuns<ImageToImageFields>(set, {
    tag: '图生图',
    words: { started: { generating: true, error: null, pollStatus: '正在提交任务…' }, failed: jobFailed },
    timing: { intervalMs: IMAGE_JOB_POLL_INTERVAL_MS, maxReads: IMAGE_JOB_MAX_POLLS, limitText: IMAGE_JOB_TIMEOUT },
    readsFailed: (message) => message,
  });

  return {
    ...initialFields(),

    setForm(partial) {
      set((s) => ({ form: { ...s.form, ...partial } }));
    },

    resetForm() {
      get().refs.forEach(releasePreview);
      set({ form: initialForm(), error: null, refs: [] });
    },

    async addRefFile(file) {
      if (get().refs.length >= MAX_REFERENCE_IMAGES) {
        toast.warning(`参考图最多支持 ${MAX_REFERENCE_IMAGES} 张`);
        return;
      }
      const epoch = formEpoch();
      const ref: ReferenceImage = { id: newRefId(), preview: URL.createObjectURL(file), uploadedUrl: null, dims: null };
      set((s) => ({ refs: [...s.refs, ref] }));
      void imageSizeOf(file).then((dims) => dims && patchRef(ref.id, { dims }));
      try {
        const { data } = await uploadImage(file, { sensitive: true });
        if (epoch !== formEpoch() || !get().refs.some((r) => r.id === ref.id)) return;
        if (!isWebAddress(data?.url ?? '')) throw new Error('上传失败');
        patchRef(ref.id, { uploadedUrl: data.url });
        toast.success('参考图上传成功');
      } catch (e) {
        if (epoch !== formEpoch()) return;
        releasePreview(ref);
        const text = messageOr(e, '上传失败');
        set((s) => ({ refs: s.refs.filter((r) => r.id !== ref.id), error: text }));
        toast.error(friendlyError(text));
      }
    },

    addRefUrl(url, dims = null) {
      if (get().refs.length >= MAX_REFERENCE_IMAGES) {
        toast.warning(`参考图最多支持 ${MAX_REFERENCE_IMAGES} 张`);
        return false;
      }
      if (!isWebAddress(url)) {
        toast.error('该图片无可用的 URL');
        return false;
      }
      set((s) => ({ refs: [...s.refs, { id: newRefId(), preview: url, uploadedUrl: url, dims }] }));
      toast.success('已添加参考图');
      return true;
    },

    async addRefFromLibrary(item) {
      const dims = item.width && item.height ? { width: item.width, height: item.height } : null;
      const address = item.remoteUrl || item.localPath;
      if (address && isWebAddress(address)) {
        get().addRefUrl(address, dims);
        return true;
      }
      // The service reads only http(s) addresses: anything else is uploaded first.
      let file: Promise<File>;
      if (address && /^(data|blob):/i.test(address)) file = pageAddressImage(address, item.name);
      else if (item.localPath) {
        if (!hasHost()) {
          toast.error('无法读取本地图片');
          return false;
        }
        toast.info('正在上传本地图片…');
        file = readLocalImage(item.localPath, item.name, item.format);
      } else {
        toast.error('该图片无可用的 URL');
        return false;
      }
      const epoch = formEpoch();
      try {
        const { data } = await uploadImage(await file, { sensitive: true });
        if (epoch !== formEpoch()) return false;
        if (!isWebAddress(data?.url ?? '')) throw new Error('上传失败');
        get().addRefUrl(data.url, dims);
        return true;
      } catch (e) {
        if (epoch !== formEpoch()) return false;
        toast.error('上传失败: ' + messageOr(e, '上传失败'));
        return false;
      }
    },

    removeRef(id) {
      const ref = get().refs.find((r) => r.id === id);
      if (!ref) return;
      releasePreview(ref);
      set((s) => ({ refs: s.refs.filter((r) => r.id !== id) }));
    },

    moveRef(id, step) {
      const refs = [...get().refs];
      const at = refs.findIndex((r) => r.id === id);
      const to = at + step;
      if (at < 0 || to < 0 || to >= refs.length) return;
      [refs[at], refs[to]] = [refs[to], refs[at]];
      set({ refs });
    },

    async generate() {
      const { form, refs, generating } = get();
      const prompt = form.prompt.trim();
      if (generating) return false;
      if (!prompt) {
        toast.warning('请输入描述词');
        return false;
      }
      if (refs.length === 0) {
        toast.warning('请至少上传 1 张参考图');
        return false;
      }
      if (refs.some((r) => !r.uploadedUrl)) {
        toast.warning('参考图仍在上传中，请稍候');
        return false;
      }

      const body: ImageJobBody = {
        prompt,
        resolution: form.resolution,
        images: refs.map((r) => r.uploadedUrl!),
        logoAdd: 0,
      };
      log.debug('提交混元生图 3.0 任务', body);
      const waitedText = (reads: number) => `AI 创作中…（已等待 ${reads * (IMAGE_JOB_POLL_INTERVAL_MS / 1000)}s）`;
      // A retry of the same request after a lost answer gets the first job: one charge.
      const id = await runs.start<ImageJobStatus | null, string[]>({
        request: () => body,
        async create(key) {
          const { data: jobId } = await submitImageJob(body, key);
          if (typeof jobId !== 'string' || !jobId) throw new ApiError(BAD_ANSWER_CODE, '任务提交失败');
          return jobId;
        },
        created: (jobId, run) => run.write({ currentJobId: jobId, pollStatus: '任务已提交，AI 正在参考原图创作中…' }),
        query: async (jobId) => (await queryImageJob(jobId)).data,
        read(job, reads) {
          if (job?.jobStatusCode === '5') {
            const urls = (job.resultImage ?? []).filter(isWebAddress);
            return urls.length === 0 ? { state: 'failed', text: '未获取到生成结果' } : { state: 'done', result: urls };
          }
          if (job?.jobStatusCode === '4') return { state: 'failed', text: job.jobStatusMsg || '生成失败' };
          return { state: 'running', change: { pollStatus: waitedText(reads) } };
        },
        done(urls, run) {
          const now = Date.now();
          const images: GeneratedImage[] = urls.map((src, i) => ({
            id: `img-${now}-${i}`,
            src,
            prompt,
            resolution: form.resolution,
            createdAt: now,
          }));
          run.write({
            results: [...images, ...get().results],
            selectedId: images[0].id,
            generating: false,
            pollStatus: '',
            currentJobId: null,
          });
          const baseName = generatedName('图生图_');
          run.handOver({
            file: (owner) =>
              images.forEach(
                (image, i) =>
                  void useImageLibraryStore.getState().addServerAsset(
                    {
                      remoteUrl: image.src,
                      name: `${baseName}_${i + 1}`,
                      prompt,
                      resolution: form.resolution,
                      tags: ['图生图', '混元3.0', `${refs.length}张参考图`],
                    },
                    owner,
                  ),
              ),
            notice: `生成成功，共 ${images.length} 张`,
          });
          rereadCoins();
        },
        failed(text, _cause, run) {
          const shown = text || '生成失败';
          run.write(jobFailed(shown));
          rereadCoins();
          toast.error(friendlyError(shown));
        },
      });
      return id !== null && (await runs.ended(id)) === 'done';
    },

    ...resultGridActions(set),

    reset() {
      runs.supersede();
      get().refs.forEach(releasePreview);
      set(initialFields());
    },
  };
});

ownedByUser(useImageToImageStore, (s) => s.reset());
