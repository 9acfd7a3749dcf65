// The signed-in user's profile on the account page: the nickname as the service has it, and saving a new one.
import { create } from 'zustand';
import { getGoldBalance, updateNickname } from '../../services/cloud/authApi';
import { messageOf } from '../../services/errors';
import { friendlyError } from '../../services/feedback/friendlyError';
import { toast } from '../../services/feedback/toast';
import { ownedByUser } from '../formOwner';
import { requestCounter, type LoadStatus } from './useAccountStore';
import { useAuthStore } from '../useAuthStore';

export interface Profile {
  userId: number | string;
  nickname: string;
  avatar: string;
  phone: string;
  goldCoins: number;
  totalOrders: number;
}

interface ProfileFields {
  profile: Profile | null;
  status: LoadStatus;
  saving: boolean;
  error: string | null;
}

interface ProfileState extends ProfileFields {
  fetchProfile(): Promise<void>;
  saveProfile(changes: { nickname?: string }): Promise<boolean>;
  clear(): void;
}

const initial = (): ProfileFields => ({ profile: null, status: 'idle', saving: false, error: null });
const loads = requestCounter();

/** Replaces the signed-in user's nickname (the sidebar shows it). */
function renameSignedInUser(nickname: string) {
  const auth = useAuthStore.getState();
  if (auth.user && auth.user.nickname !== nickname) auth.setUser({ ...auth.user, nickname });
}

export const useProfileStore = create<ProfileState>()((set, get) => ({
  ...initial(),

  async fetchProfile() {
    const current = loads.next();
    set({ status: 'loading', error: null });
    try {
      const { data } = await getGoldBalance();
      if (!current()) return;
      const user = useAuthStore.getState().user;
      if (!user) {
        set({ status: 'error', error: '未登录' });
        return;
      }
      const nickname = data?.nickname || user.nickname;
      renameSignedInUser(nickname);
      set({
        profile: {
          userId: user.userId,
          nickname,
          avatar: user.avatar,
          phone: user.phone,
          goldCoins: data?.goldBalance ?? 0,
          totalOrders: 0,
        },
        status: 'success',
      });
    } catch (e) {
      if (current()) set({ status: 'error', error: messageOf(e) });
    }
  },

  async saveProfile(changes) {
    set({ saving: true });
    try {
      if (changes.nickname !== undefined) {
        await updateNickname(changes.nickname);
        renameSignedInUser(changes.nickname);
      }
      const { profile } = get();
      set({ saving: false, profile: profile ? { ...profile, ...changes } : profile });
      toast.success('个人信息已保存');
      return true;
    } catch (e) {
      set({ saving: false });
      toast.error(friendlyError(messageOf(e) || '保存失败'));
      return false;
    }
  },

  clear() {
    loads.forgetAll();
    set(initial());
  },
}));

ownedByUser(useProfileStore, (s) => s.clear(), { atSignOut: true });
