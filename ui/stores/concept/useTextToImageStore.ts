/**
 * Text to image: the form, one request at a time to the fast image model, and the results, newest
 * first. Each new image also goes to the image library. Held in memory: the results survive
 * leaving the page, not a restart; a different user's sign-in starts it anew.
 */
import { create } from 'zustand';
import { PaidKey } from '../../services/cloud/paidRequest';
import { messageOr } from '../../services/errors';
import { textToImageLite, type TextToImageBody } from '../../services/cloud/seedream';
import { toast } from '../../services/feedback/toast';
import { DEFAULT_RESOLUTION, resultGridActions, imageSourceOf, type GeneratedImage } from './aiImageShared';
import { formEpoch, ownedByUser } from '../formOwner';
import { generatedName, signedInUserId } from '../assets/libraryStoreShared';
import { useAuthStore } from '../useAuthStore';
import { useImageLibraryStore } from '../assets/useImageLibraryStore';

export const TEXT_TO_IMAGE_PROMPT_MAX = 256;

export interface TextToImageForm {
  prompt: string;
  negativePrompt: string;
  resolution: string;
  /** As typed. */
  seed: string;
}

interface TextToImageFields {
  form: TextToImageForm;
  generating: boolean;
  error: string | null;
  results: GeneratedImage[];
  selectedId: string | null;
}

interface TextToImageState extends TextToImageFields {
  setForm(partial: Partial<TextToImageForm>): void;
  resetForm(): void;
  generate(): Promise<boolean>;
  selectImage(id: string | null): void;
  clearResults(): void;
  reset(): void;
}

const initialForm = (): TextToImageForm => ({
  prompt: '',
  negativePrompt: '',
  resolution: DEFAULT_RESOLUTION,
  seed: '',
});
const initialFields = (): TextToImageFields => ({
  form: initialForm(),
  generating: false,
  error: null,
  results: [],
  selectedId: null,
});

class GenerateFailure extends Error {}

// A retry of the same request after a lost answer gets the first image: one charge.
const paid = new PaidKey();

export const useTextToImageStore = create<TextToImageState>()((set, get) => ({
  ...initialFields(),

  setForm(partial) {
    set((s) => ({ form: { ...s.form, ...partial } }));
  },

  resetForm() {
    set({ form: initialForm(), error: null });
  },

  async generate() {
    const { form } = get();
    const prompt = form.prompt.trim();
    if (!prompt) {
      toast.warning('请输入描述词');
      return false;
    }
    const seedText = form.seed.trim();
    const seed = seedText ? Number(seedText) : undefined;
    if (seed !== undefined && !(Number.isInteger(seed) && seed > 0)) {
      toast.warning('随机种子需为正整数，或留空使用随机种子');
      return false;
    }

    const epoch = formEpoch();
    // The image is filed under whoever asked for it, signed in when it comes or not.
    const owner = signedInUserId();
    set({ generating: true, error: null });
    const body: TextToImageBody = { prompt, resolution: form.resolution, rspImgType: 'base64', logoAdd: 0 };
    const negativePrompt = form.negativePrompt.trim();
    if (negativePrompt) body.negativePrompt = negativePrompt;
    if (seed !== undefined) body.seed = seed;
    const rereadCoins = () => void useAuthStore.getState().fetchUserInfo();

    try {
      const { data } = await paid.send(body, (key) => textToImageLite(body, key));
      const src = imageSourceOf(data);
      if (!src) {
        if (epoch !== formEpoch()) return false;
        throw new GenerateFailure('返回数据格式异常');
      }
      const file = () =>
        void useImageLibraryStore.getState().addServerAsset(
          {
            remoteUrl: src,
            name: generatedName('文生图_'),
            prompt,
            resolution: form.resolution,
            tags: ['文生图', ...(seedText ? ['种子_' + seedText] : [])],
          },
          owner,
        );
      if (epoch !== formEpoch()) {
        file();
        return false;
      }
      const image: GeneratedImage = {
        id: 'img-' + Date.now(),
        src,
        prompt,
        resolution: form.resolution,
        createdAt: Date.now(),
      };
      set((s) => ({ results: [image, ...s.results], selectedId: image.id, generating: false }));
      file();
      rereadCoins();
      toast.success('生成成功');
      return true;
    } catch (e) {
      if (epoch !== formEpoch()) return false;
      const text = messageOr(e, '生成失败');
      set({ error: text, generating: false });
      rereadCoins();
      toast.error(text);
      return false;
    }
  },

  ...resultGridActions(set),

  reset() {
    set(initialFields());
  },
}));

ownedByUser(useTextToImageStore, (s) => s.reset());
