/** Input rules of the login form. */

export const PHONE_PATTERN = /^1[3-9]\d{9}$/;

export const isValidPhone = (phone: string) => PHONE_PATTERN.test(phone);
export const isValidCode = (code: string) => /^(\d{4}|\d{6})$/.test(code);

/** Keeps the digits only, at most `max` of them. */
export const digitsOnly = (text: string, max: number) => text.replace(/\D/g, '').slice(0, max);

const CODE_ERROR_WORDS = ['验证码', 'verif', 'code invalid', 'expired', '已过期', '不正确', 'incorrect'];

/** A failure that names the code itself (wrong or expired): the user must type a new one. */
export function isCodeError(text: string): boolean {
  const lower = text.toLowerCase();
  return CODE_ERROR_WORDS.some((w) => lower.includes(w));
}

export const LAST_PHONE_KEY = 'halvard-last-phone';
export const CODE_EXPIRES_KEY = 'halvard-code-expires';
export const RESEND_MS = 60_000;
