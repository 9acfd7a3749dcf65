// The login form's input rules and the login page's flows against the cloud double.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../stores/useAuthStore';
import { useToastStore } from '../services/feedback/toast';
import { LoginPage } from './LoginPage';
import { digitsOnly, isCodeError, isValidCode, isValidPhone } from './loginRules';

describe('login input rules', () => {
  it.each([
    ['13800138000', true],
    ['19912345678', true],
    ['12800138000', false], // second digit 2
    ['1380013800', false],
    ['23800138000', false],
  ])('phone %s valid: %s', (phone, valid) => expect(isValidPhone(phone)).toBe(valid));

  it.each([
    ['1234', true],
    ['123456', true],
    ['12345', false],
    ['123', false],
    ['1234567', false],
  ])('code %s valid: %s', (code, valid) => expect(isValidCode(code)).toBe(valid));

  it.each([
    ['13a8 00-138000999', 11, '13800138000'],
    ['12 34x56 7', 6, '123456'],
  ])('digitsOnly(%j, %i)', (text, max, digits) => expect(digitsOnly(text, max)).toBe(digits));

  it.each([
    ['验证码不正确', true],
    ['登录已过期，请重新登录', true],
    ['Verification failed', true],
    ['CODE INVALID', true],
    ['The code is INCORRECT', true],
    ['Token Expired', true],
    ['网络请求失败: 请求失败: timeout', false],
    ['服务器错误 (502)', false],
  ])('%s is a code error: %s', (text, codeError) => expect(isCodeError(text)).toBe(codeError));
});

describe('LoginPage', () => {
  const login = vi.fn();
  const sendCode = vi.fn();
  const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);

  function show(from?: string) {
    render(
      <MemoryRouter initialEntries={[{ pathname: '/login', state: from ? { from } : null }]}>
        <Routes>
          <Route path="/login" element={<LoginPage />} />
          <Route path="*" element={<p data-testid="landed">landed</p>} />
        </Routes>
      </MemoryRouter>,
    );
  }
  const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
  /** The machine as a user who signed in with `phone` and agreed leaves it. */
  const returningUser = (phone: string) => {
    localStorage.setItem('halvard-last-phone', phone);
    localStorage.setItem('legal_consent_version', 'v1.3');
  };

  beforeEach(() => {
    localStorage.clear();
    useToastStore.setState({ toasts: [] });
    login.mockReset().mockResolvedValue(undefined);
    sendCode.mockReset().mockResolvedValue(undefined);
    useAuthStore.setState({ login, sendCode });
  });
  afterEach(() => vi.useRealTimers());

  it('fields keep digits only, up to 11 and 6 of them; hints follow the input', () => {
    show();
    type('手机号', '128 0013 8000 9');
    expect(screen.getByLabelText('手机号')).toHaveValue('12800138000');
    expect(screen.getByText('手机号格式不正确')).toBeInTheDocument();
    type('验证码', '12');
    expect(screen.getByText('验证码为4位或6位数字')).toBeInTheDocument();
    type('验证码', '12345');
    expect(screen.getByText('验证码应为4位或6位数字')).toBeInTheDocument();
    type('验证码', 'ab1234567');
    expect(screen.getByLabelText('验证码')).toHaveValue('123456');
  });

  it('refuses a login without consent, sends nothing, but sending a code still works', async () => {
    show();
    type('手机号', '13800138000');
    type('验证码', '1234');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '登录' })));
    expect(login).not.toHaveBeenCalled();
    expect(toasts()).toEqual([['warning', '请先阅读并同意《用户服务协议》与《隐私政策》']]);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '获取验证码' })));
    expect(sendCode).toHaveBeenCalledWith('13800138000');
  });

  // The consent on record is the last user's: it ticks the box for their pre-filled number only.
  it.each([
    { typed: null, ticked: true },
    { typed: '13900139000', ticked: false },
    { typed: '1380013800', ticked: false },
  ])('consent on record, pre-filled 13800138000, typed $typed: ticked $ticked', async ({ typed, ticked }) => {
    returningUser('13800138000');
    show();
    const box = screen.getByRole('checkbox');
    expect(screen.getByLabelText('手机号')).toHaveValue('13800138000');
    if (typed) type('手机号', typed);
    expect(box).toHaveProperty('checked', ticked);
    type('手机号', '13900139000');
    type('验证码', '1234');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '登录' })));
    expect(login).not.toHaveBeenCalled();
    expect(toasts()).toEqual([['warning', '请先阅读并同意《用户服务协议》与《隐私政策》']]);
    // Back to the pre-filled number the box stays empty: only the user's own tick sets it again.
    type('手机号', '13800138000');
    expect(box).toHaveProperty('checked', false);
    fireEvent.click(box);
    type('手机号', '13900139000');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '登录' })));
    expect(login).toHaveBeenCalledWith({ method: 'phone', phone: '13900139000', code: '1234' });
  });

  it('a code error clears the code; another failure keeps it and offers a retry', async () => {
    returningUser('13800138000');
    show();
    type('手机号', '13800138000');
    type('验证码', '123456');
    login.mockRejectedValueOnce(new Error('验证码不正确'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '登录' })));
    expect(screen.getByLabelText('验证码')).toHaveValue('');
    expect(localStorage.getItem('halvard-last-phone')).toBe('13800138000');
    expect(localStorage.getItem('legal_consent_time')).toBeNull();

    type('验证码', '123456');
    login.mockRejectedValueOnce(new Error('网络请求失败: 请求失败: timeout'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '登录' })));
    expect(screen.getByLabelText('验证码')).toHaveValue('123456');
    expect(screen.getByRole('button', { name: '重试登录' })).toBeInTheDocument();
    expect(screen.getByText('网络连接异常，验证码仍有效，可直接重试')).toBeInTheDocument();
  });

  it('a double click while the code is being sent sends one code; a failure frees the button', async () => {
    show();
    type('手机号', '13800138000');
    let answer!: (e?: Error) => void;
    sendCode.mockReturnValueOnce(new Promise<void>((ok, fail) => (answer = (e) => (e ? fail(e) : ok()))));
    const button = screen.getByRole('button', { name: '获取验证码' });
    await act(async () => {
      fireEvent.click(button);
      fireEvent.click(button);
    });
    expect(button).toBeDisabled();
    await act(async () => answer(new Error('网络请求失败')));
    expect(sendCode).toHaveBeenCalledTimes(1);
    expect(button).toBeEnabled();
  });

  it('after sending, the button counts down and survives a reopen; at 0 the deadline is removed', async () => {
    vi.useFakeTimers({
      now: 1_000_000,
      toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'],
    });
    show();
    type('手机号', '13800138000');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '获取验证码' })));
    expect(localStorage.getItem('halvard-code-expires')).toBe(String(1_000_000 + 60_000));
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByRole('button', { name: '59s' })).toBeDisabled();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '59s' })));
    expect(sendCode).toHaveBeenCalledTimes(1);

    act(() => vi.advanceTimersByTime(19_000));
    screen.getByRole('button', { name: '40s' });
    // Close and reopen the page 20 s after sending.
    document.body.innerHTML = '';
    show();
    expect(screen.getByRole('button', { name: '40s' })).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(40_000));
    expect(screen.getByRole('button', { name: '获取验证码' })).toBeEnabled();
    expect(localStorage.getItem('halvard-code-expires')).toBeNull();
  });

  it('success records consent, drops the deadline and goes to `from`', async () => {
    returningUser('13800138000');
    localStorage.setItem('halvard-code-expires', String(Date.now() + 30_000));
    show('/modeling/relief');
    type('手机号', '13800138000');
    type('验证码', '1234');
    await act(async () => fireEvent.keyDown(screen.getByLabelText('验证码'), { key: 'Enter' }));
    expect(login).toHaveBeenCalledWith({ method: 'phone', phone: '13800138000', code: '1234' });
    expect(screen.getByTestId('landed')).toBeInTheDocument();
    expect(localStorage.getItem('legal_consent_time')).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(localStorage.getItem('halvard-code-expires')).toBeNull();
    expect(toasts()).toContainEqual(['success', '登录成功']);
  });
});
