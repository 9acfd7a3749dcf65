/** Account endpoints used by sign-in and the coin balance. */
import { apiClient } from './api';

export interface LoginData {
  accessToken: string;
  refreshToken: string;
  userId: number | string;
  nickname: string;
  avatarUrl?: string;
  phone: string;
  expireIn?: number | string | null;
}

export interface RefreshData {
  accessToken: string;
  refreshToken: string;
  expireIn?: number | string | null;
}

export interface BalanceData {
  goldBalance?: number | null;
  frozenGold?: number;
  nickname?: string;
}

export type LoginRequest =
  { method: 'phone'; phone: string; code: string } | { method: string; phone?: string; code?: string };

export function loginByPhone(phone: string, code: string) {
  return apiClient.post<LoginData>('/api/user/auth/phoneLogin', { phone, code });
}

export async function login(request: LoginRequest) {
  if (request.method === 'phone') return loginByPhone(request.phone ?? '', request.code ?? '');
  if (request.method === 'wechat') throw new Error('微信登录暂未开放，请使用手机号登录');
  throw new Error('不支持的登录方式: ' + request.method);
}

/** This build carries no WeChat application id, so a call without one fails before sending. */
export async function loginByWechat(code: string, appId?: string) {
  if (!appId) throw new Error('未配置微信应用 ID');
  return apiClient.post<LoginData>('/api/user/auth/login', { code, appId });
}

export function sendSmsCode(phone: string) {
  return apiClient.post<null>('/api/user/auth/sendSmsCode', { phone });
}

export function refreshToken(refreshToken: string, userId: number | string) {
  return apiClient.request<RefreshData>(
    'POST',
    '/api/user/auth/refreshToken',
    { refreshToken, userId: String(userId) },
    undefined,
    { skipRefreshWait: true },
  );
}

export function getGoldBalance() {
  return apiClient.post<BalanceData>('/api/mine/goldBalance', {});
}

export function updateNickname(nickname: string) {
  return apiClient.post<null>('/api/mine/updateNickname', { nickname });
}
