// The first-start wizard over the whole window: three steps that end by choosing the interface mode.
import { useEffect, useRef, useState } from 'react';

export type UserMode = 'simple' | 'pro';

export const WIZARD_FADE_MS = 300;

const FEATURES: [string, string, string][] = [
  ['📸', '上传照片', '选择一张清晰的照片'],
  ['⚡', 'AI 极速生成', '默认参数自动优化，无需手动配置'],
  ['👀', '实时预览', '生成完成后 360° 旋转查看'],
  ['🖨️', '一键下单', '直接提交打印或保存本地'],
];

const PRIMARY = 'rounded-lg bg-blue-600 px-4 py-2 text-sm text-white hover:bg-blue-500';
const SECONDARY = 'rounded-lg bg-gray-800 px-4 py-2 text-sm text-gray-300 hover:bg-gray-700';

/** `onFinish` runs once, after the fade; the caller stores the mode there. */
export function OnboardingWizard({ onFinish }: { onFinish(mode: UserMode, chosen: boolean): void }) {
  const [step, setStep] = useState(1);
  const [leaving, setLeaving] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const finish = (mode: UserMode, chosen: boolean) => {
    if (leaving) return;
    setLeaving(true);
    timer.current = setTimeout(() => onFinish(mode, chosen), WIZARD_FADE_MS);
  };

  return (
    <div
      data-testid="onboarding"
      className={`fixed inset-0 flex items-center justify-center bg-black/70 backdrop-blur-sm transition-opacity duration-300 ${
        leaving ? 'opacity-0' : 'opacity-100'
      }`}
      style={{ zIndex: 10000 }}
    >
      <div
        className={`w-[480px] space-y-4 rounded-2xl border border-gray-700 bg-gray-900 p-8 text-center transition-transform duration-300 ${
          leaving ? 'scale-95' : 'scale-100'
        }`}
      >
        <div className="flex justify-center gap-1">
          {[1, 2, 3].map((n) => (
            <span
              key={n}
              className={`h-1.5 rounded-full ${
                n === step ? 'w-8 bg-blue-500' : n < step ? 'w-3 bg-blue-500/40' : 'w-3 bg-gray-700'
              }`}
            />
          ))}
        </div>
        {step === 1 && (
          <>
            <div className="text-4xl">✨</div>
            <h1 className="text-xl font-bold text-white">欢迎使用Corvela</h1>
            <p className="text-sm text-gray-400">3 步快速上手，将你的照片变成精美的 3D 手办</p>
            <div className="space-y-1 rounded-xl border border-dashed border-gray-600 p-4 text-sm">
              <div className="text-2xl">📸</div>
              <div className="text-gray-200">准备一张清晰的人物照片</div>
              <div className="text-xs text-gray-500">正面照、半身照效果最佳，支持 JPG / PNG 格式</div>
            </div>
            <div className="flex justify-between">
              <button type="button" className={SECONDARY} onClick={() => finish('simple', false)}>
                跳过引导
              </button>
              <button type="button" className={PRIMARY} onClick={() => setStep(2)}>
                下一步
              </button>
            </div>
          </>
        )}
        {step === 2 && (
          <>
            <div className="text-4xl">🧊</div>
            <h1 className="text-xl font-bold text-white">一键生成 3D 模型</h1>
            <p className="text-sm text-gray-400">无需配置参数，系统自动选择最佳参数快速生成</p>
            <div className="space-y-2 text-left">
              {FEATURES.map(([icon, label, text]) => (
                <div key={label} className="flex items-center gap-3 rounded-lg bg-gray-800 px-3 py-2">
                  <span className="text-xl">{icon}</span>
                  <div>
                    <div className="text-sm text-gray-200">{label}</div>
                    <div className="text-xs text-gray-500">{text}</div>
                  </div>
                </div>
              ))}
            </div>
            <div className="flex justify-between">
              <button type="button" className={SECONDARY} onClick={() => setStep(1)}>
                上一步
              </button>
              <button type="button" className={PRIMARY} onClick={() => setStep(3)}>
                下一步
              </button>
            </div>
          </>
        )}
        {step === 3 && (
          <>
            <div className="text-4xl">🎯</div>
            <h1 className="text-xl font-bold text-white">选择使用模式</h1>
            <p className="text-sm text-gray-400">你可以随时在设置中切换模式</p>
            <div className="grid grid-cols-2 gap-3 text-left">
              <button
                type="button"
                className="space-y-1 rounded-xl border-2 border-blue-500 bg-blue-500/10 p-4"
                onClick={() => finish('simple', true)}
              >
                <div className="text-2xl">🎨</div>
                <div className="font-semibold text-white">简化模式</div>
                <div className="text-xs text-gray-400">隐藏专业工具，仅展示核心功能。适合新手和快速创作。</div>
                <span className="inline-block rounded bg-blue-600 px-1.5 text-[10px] text-white">推荐</span>
              </button>
              <button
                type="button"
                className="space-y-1 rounded-xl border-2 border-gray-700 bg-gray-800 p-4"
                onClick={() => finish('pro', true)}
              >
                <div className="text-2xl">🔧</div>
                <div className="font-semibold text-white">专业模式</div>
                <div className="text-xs text-gray-400">显示全部工具和专业参数配置。适合有 3D 经验的用户。</div>
                <span className="inline-block rounded bg-gray-600 px-1.5 text-[10px] text-white">高级</span>
              </button>
            </div>
            <button
              type="button"
              className="text-sm text-gray-500 hover:text-gray-300"
              onClick={() => finish('simple', false)}
            >
              跳过，直接进入工作台
            </button>
          </>
        )}
      </div>
    </div>
  );
}
