// The public sign-in page: phone number, SMS code and the consent to the legal terms.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { MouseEvent } from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import logoUrl from '../assets/128x128@2x.png';
import { LegalDocModal } from '../components/legal/LegalDocModal';
import { WindowControls } from '../components/WindowControls';
import { hasHost } from '../platform/core';
import { errorDetail } from '../services/errors';
import { currentWindow } from '../services/window';
import { useAuthStore } from '../stores/useAuthStore';
import { hasConsented, recordConsent } from '../services/legal';
import type { LegalDocKey } from '../services/legal';
import { toast } from '../services/feedback/toast';
import { ToastContainer } from '../components/toast/ToastContainer';
import {
  CODE_EXPIRES_KEY,
  LAST_PHONE_KEY,
  RESEND_MS,
  digitsOnly,
  isCodeError,
  isValidCode,
  isValidPhone,
} from './loginRules';

const secondsUntil = (deadline: number) => Math.ceil((deadline - Date.now()) / 1000);

function storedDeadline(): number | null {
  const deadline = Number(localStorage.getItem(CODE_EXPIRES_KEY));
  return Number.isFinite(deadline) && deadline > Date.now() ? deadline : null;
}

// Presses on these start no window drag: they are the page's own controls.
const INTERACTIVE = 'input, button, textarea, select, a, label, [role="button"]';

export function LoginPage() {
  const navigate = useNavigate();
  const location = useLocation();
  const login = useAuthStore((s) => s.login);
  const sendCode = useAuthStore((s) => s.sendCode);

  const [prefilledPhone] = useState(() => localStorage.getItem(LAST_PHONE_KEY) ?? '');
  const [phone, setPhone] = useState(prefilledPhone);
  const [code, setCode] = useState('');
  const [countdown, setCountdown] = useState(() => {
    const d = storedDeadline();
    return d ? secondsUntil(d) : 0;
  });
  const [busy, setBusy] = useState(false);
  const [sending, setSending] = useState(false);
  const sendingCode = useRef(false);
  const [networkRetry, setNetworkRetry] = useState(false);
  // The consent on record is the last user's: it ticks the box only for the number it was given
  // with, and leaves it once another number is typed; the user's own tick is theirs.
  const [agreed, setAgreed] = useState(() => prefilledPhone !== '' && hasConsented());
  const tickCarriedOver = useRef(agreed);
  const [legalDoc, setLegalDoc] = useState<LegalDocKey | null>(null);
  const ticker = useRef<ReturnType<typeof setInterval> | null>(null);

  const stopTicker = useCallback(() => {
    if (ticker.current) clearInterval(ticker.current);
    ticker.current = null;
  }, []);

  const runTicker = useCallback(
    (deadline: number) => {
      stopTicker();
      ticker.current = setInterval(() => {
        const left = secondsUntil(deadline);
        if (left <= 0) {
          stopTicker();
          localStorage.removeItem(CODE_EXPIRES_KEY);
          setCountdown(0);
        } else {
          setCountdown(left);
        }
      }, 1000);
    },
    [stopTicker],
  );

  useEffect(() => {
    const d = storedDeadline();
    if (d) runTicker(d);
    return stopTicker;
  }, [runTicker, stopTicker]);

  const phoneInvalid = phone.length > 0 && !isValidPhone(phone);
  const codeInvalid = code.length > 0 && !isValidCode(code);

  async function onSendCode() {
    if (!phone) return toast.warning('请输入手机号');
    if (!isValidPhone(phone)) return toast.warning('请输入正确的手机号');
    if (countdown > 0 || sendingCode.current) return;
    // One code per click: the button waits for the request under way.
    sendingCode.current = true;
    setSending(true);
    try {
      await sendCode(phone);
      toast.success('验证码已发送');
      const deadline = Date.now() + RESEND_MS;
      localStorage.setItem(CODE_EXPIRES_KEY, String(deadline));
      setCountdown(60);
      setNetworkRetry(false);
      runTicker(deadline);
    } catch (e) {
      toast.error(errorDetail(e) || '发送验证码失败');
    } finally {
      sendingCode.current = false;
      setSending(false);
    }
  }

  async function onLogin() {
    if (!phone) return toast.warning('请输入手机号');
    if (!isValidPhone(phone)) return toast.warning('请输入正确的手机号');
    if (!code) return toast.warning('请输入验证码');
    if (!isValidCode(code)) return toast.warning('请输入4位或6位验证码');
    if (!agreed) return toast.warning('请先阅读并同意《用户服务协议》与《隐私政策》');

    setBusy(true);
    localStorage.setItem(LAST_PHONE_KEY, phone);
    try {
      await login({ method: 'phone', phone, code });
      recordConsent();
      localStorage.removeItem(CODE_EXPIRES_KEY);
      toast.success('登录成功');
      const from = (location.state as { from?: string } | null)?.from;
      navigate(from || '/', { replace: true });
    } catch (e) {
      const text = errorDetail(e);
      if (text && isCodeError(text)) {
        setCode('');
        setNetworkRetry(false);
        toast.error(text);
      } else {
        setNetworkRetry(true);
        toast.error(text || '网络连接异常，请检查网络后重试');
      }
    } finally {
      setBusy(false);
    }
  }

  const onPageMouseDown = (e: MouseEvent) => {
    if (!hasHost() || e.button !== 0 || (e.target as Element).closest(INTERACTIVE)) return;
    currentWindow.startDragging().catch(() => {});
  };

  const field = (invalid: boolean) =>
    `w-full rounded-lg border bg-gray-950 px-3 py-2.5 text-sm text-white outline-none placeholder:text-gray-600 focus:ring-2 focus:ring-brand-500/40 ${
      invalid ? 'border-red-500' : 'border-gray-700 focus:border-brand-500'
    }`;

  return (
    <div
      className="relative flex h-screen w-screen items-center justify-center overflow-hidden bg-gray-950"
      onMouseDown={onPageMouseDown}
    >
      <div className="pointer-events-none absolute left-1/2 top-1/2 h-[420px] w-[420px] -translate-x-1/2 -translate-y-1/2 rounded-full bg-brand-600/20 blur-3xl" />
      {hasHost() && (
        <div className="fixed right-0 top-0 z-[99999] flex h-[36px] items-center">
          <WindowControls />
        </div>
      )}

      <div className="relative w-[400px] max-w-[calc(100vw-2rem)] rounded-2xl border border-gray-800 bg-gray-900/90 p-8 shadow-2xl backdrop-blur">
        <div className="mb-6 flex flex-col items-center">
          <div className="mb-3 flex h-16 w-16 items-center justify-center rounded-2xl bg-gray-800">
            <img src={logoUrl} alt="Corvela" width={44} height={44} draggable={false} />
          </div>
          <h1 className="text-2xl font-bold text-white">Corvela</h1>
          <p className="mt-1 text-sm text-gray-400">AI 驱动的 3D 创作平台</p>
        </div>

        <div className="space-y-3">
          <div>
            {/* Neither field has maxLength: it would cut a pasted "138 0000 1111" before the spaces go. */}
            <input
              type="tel"
              inputMode="numeric"
              placeholder="手机号"
              aria-label="手机号"
              value={phone}
              className={field(phoneInvalid)}
              onChange={(e) => {
                const next = digitsOnly(e.target.value, 11);
                setPhone(next);
                if (tickCarriedOver.current && next !== prefilledPhone) {
                  tickCarriedOver.current = false;
                  setAgreed(false);
                }
              }}
            />
            {phone.length === 11 && phoneInvalid && <p className="mt-1 text-xs text-red-400">手机号格式不正确</p>}
          </div>

          <div>
            <div className="flex gap-2">
              <input
                type="text"
                inputMode="numeric"
                placeholder="验证码"
                aria-label="验证码"
                value={code}
                className={field(codeInvalid)}
                onChange={(e) => setCode(digitsOnly(e.target.value, 6))}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && isValidCode(code) && !busy) void onLogin();
                }}
              />
              <button
                type="button"
                disabled={countdown > 0 || sending}
                className="shrink-0 rounded-lg border border-gray-700 px-3 text-sm text-brand-500 hover:bg-gray-800 disabled:cursor-default disabled:text-gray-500"
                onClick={() => void onSendCode()}
              >
                {countdown > 0 ? `${countdown}s` : '获取验证码'}
              </button>
            </div>
            {code.length >= 1 && code.length <= 3 && <p className="mt-1 text-xs text-gray-500">验证码为4位或6位数字</p>}
            {code.length === 5 && <p className="mt-1 text-xs text-red-400">验证码应为4位或6位数字</p>}
          </div>

          <button
            type="button"
            disabled={busy}
            className="w-full rounded-lg bg-brand-600 py-2.5 text-sm font-medium text-white hover:bg-brand-700 disabled:opacity-60"
            onClick={() => void onLogin()}
          >
            {busy ? '登录中…' : networkRetry ? '重试登录' : '登录'}
          </button>
          {networkRetry && <p className="text-xs text-amber-400">网络连接异常，验证码仍有效，可直接重试</p>}
        </div>

        <div className="mt-6 border-t border-gray-800 pt-4 text-xs text-gray-400">
          <label className="flex items-center gap-1.5">
            <input
              type="checkbox"
              checked={agreed}
              onChange={(e) => {
                tickCarriedOver.current = false;
                setAgreed(e.target.checked);
              }}
              className="accent-brand-600"
            />
            <span>我已阅读并同意</span>
            <button
              type="button"
              className="text-brand-500 hover:underline"
              onClick={(e) => {
                e.preventDefault();
                setLegalDoc('user_agreement');
              }}
            >
              《用户服务协议》
            </button>
            <span>与</span>
            <button
              type="button"
              className="text-brand-500 hover:underline"
              onClick={(e) => {
                e.preventDefault();
                setLegalDoc('privacy_policy');
              }}
            >
              《隐私政策》
            </button>
          </label>
        </div>
      </div>

      {legalDoc && <LegalDocModal doc={legalDoc} onClose={() => setLegalDoc(null)} />}
      <ToastContainer />
    </div>
  );
}
