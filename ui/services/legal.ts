/** The legal documents and the record of the user's consent to them. */

export const LEGAL_CONSENT_VERSION = 'v1.3';
const VERSION_KEY = 'legal_consent_version';
const TIME_KEY = 'legal_consent_time';

export type LegalDocKey = 'user_agreement' | 'privacy_policy' | 'disclaimer' | 'copyright';

export const LEGAL_DOCS: Record<LegalDocKey, { title: string; file: string }> = {
  user_agreement: { title: 'Corvela用户服务协议', file: '01_user_agreement.md' },
  privacy_policy: { title: 'Corvela隐私政策', file: '02_privacy_policy.md' },
  disclaimer: { title: 'Corvela免责声明', file: '03_disclaimer.md' },
  copyright: { title: 'Corvela版权声明', file: '04_copyright.md' },
};

export function hasConsented(): boolean {
  try {
    return localStorage.getItem(VERSION_KEY) === LEGAL_CONSENT_VERSION;
  } catch {
    return false;
  }
}

export function recordConsent(): void {
  localStorage.setItem(VERSION_KEY, LEGAL_CONSENT_VERSION);
  localStorage.setItem(TIME_KEY, new Date().toISOString());
}

export function getConsentTime(): string | null {
  return localStorage.getItem(TIME_KEY);
}

/** The folder of the legal documents: beside the entry document, whatever the route after "#". */
export function legalBaseUrl(href: string = window.location.href): string {
  const noHash = href.split('#')[0];
  return noHash.slice(0, noHash.lastIndexOf('/') + 1) + 'legal/';
}

// The operator's facts are not settled yet; the legal texts carry the same marks.
export const OPERATOR_NAME = '【待填写：运营主体全称】';
export const FILING_NUMBER = '【待填写：ICP备案号】';
