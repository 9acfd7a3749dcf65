/**
 * Uploads of images and models to the cloud service, which answers with the file's public URL.
 * A photo may show a face: before the first such upload of a user, that user agrees to the
 * sensitive-data notice once (asked through the consent gate the consent store installs), and every
 * sensitive upload says so in a request header.
 */
import { ApiError } from '../errors';
import { apiClient, cloudSession, type ApiEnvelope } from './api';

export interface UploadResult {
  url: string;
  size?: number;
  name?: string;
}

/** Asks the user (one request at a time) and answers true when they agreed. */
export interface SensitiveConsentGate {
  open(): Promise<boolean>;
}

export const CONSENT_DENIED_MESSAGE = '您未同意敏感个人信息处理规则，已取消上传';

// Until the consent store has installed its dialog's gate, nobody can agree: nothing is sent.
let gate: SensitiveConsentGate = { open: async () => false };

export function installSensitiveConsentGate(next: SensitiveConsentGate) {
  gate = next;
}

/** The keys of a user's consent: given once per user of this machine, not once for all of them. */
export function consentKeys(userId: string) {
  return { granted: 'sensitive_consent_granted:' + userId, time: 'sensitive_consent_time:' + userId };
}

export function hasSensitiveConsent(userId: string | null): boolean {
  if (userId === null) return false;
  try {
    return localStorage.getItem(consentKeys(userId).granted) === 'true';
  } catch {
    return false;
  }
}

export function recordSensitiveConsent(userId: string | null) {
  if (userId === null) return;
  try {
    const keys = consentKeys(userId);
    localStorage.setItem(keys.granted, 'true');
    localStorage.setItem(keys.time, new Date().toISOString());
  } catch {
    // Not stored: the next sensitive upload asks again.
  }
}

/** True when the signed-in user has agreed, now or before; the answer is kept for that user. */
export async function ensureSensitiveConsent(): Promise<boolean> {
  const userId = cloudSession().userId();
  if (hasSensitiveConsent(userId)) return true;
  const answer = await gate.open();
  if (answer) recordSensitiveConsent(userId);
  return answer;
}

export async function uploadImage(
  file: Blob,
  options: { sensitive?: boolean } = {},
): Promise<ApiEnvelope<UploadResult>> {
  if (!options.sensitive) return apiClient.upload<UploadResult>('/api/upload/image', file, 'file');
  if (!(await ensureSensitiveConsent())) throw new ApiError('SENSITIVE_CONSENT_DENIED', CONSENT_DENIED_MESSAGE);
  return apiClient.upload<UploadResult>('/api/upload/image', file, 'file', { sensitive_data_consent: 'true' });
}

export function uploadModel(file: Blob): Promise<ApiEnvelope<UploadResult>> {
  return apiClient.upload<UploadResult>('/api/upload/model', file, 'file');
}
