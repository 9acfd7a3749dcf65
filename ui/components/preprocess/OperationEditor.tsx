/** The controls of one selected pre-processing operation, with the defaults a card click starts from. */
import { operationInfo, type ImageOperation } from '../../stores/concept/useImagePreprocessStore';
import { useId } from 'react';
import { ChoiceButtons } from '../ui/ChoiceButtons';
import { NumberField } from '../ui/NumberField';
import { Select } from '../ui/Select';
import { ResizeEditor } from './ResizeEditor';

export const OPERATION_DEFAULTS: Record<string, ImageOperation> = {
  crop: { type: 'crop', x: 0, y: 0, width: 800, height: 800 },
  resize: { type: 'resize', width: 1920, height: 1080, keepAspect: true },
  rotate: { type: 'rotate', angle: 90 },
  brightness: { type: 'brightness', value: 0 },
  contrast: { type: 'contrast', value: 0 },
  sharpen: { type: 'sharpen', radius: 2, amount: 150, threshold: 0 },
  denoise: { type: 'denoise', strength: 3 },
  remove_bg: { type: 'remove_bg', model: 'u2net' },
  enhance_face: { type: 'enhance_face', scale: 2 },
  auto_enhance: { type: 'auto_enhance' },
  upscale: { type: 'upscale', scale: 2 },
  style_transfer: { type: 'style_transfer', style: 'dongman', strength: 0.6 },
  ai_repair: { type: 'ai_repair', strength: 0.5 },
};

export const STYLE_OPTIONS: [string, string][] = [
  ['dongman', '清新日漫'],
  ['riman', '日系动漫'],
  ['manhua', '小人书插画'],
  ['youhua', '厚涂手绘'],
  ['shuimo', '国风工笔'],
  ['bianping', '卡通插画'],
  ['3dxuanran', '3D 卡通'],
  ['saibopengke', '赛博朋克'],
  ['xieshi', '素描写实'],
];

export const STYLE_RESOLUTIONS: [string, string][] = [
  ['original', '原图尺寸'],
  ['768:768', '768×768'],
  ['768:1024', '768×1024'],
  ['1024:768', '1024×768'],
];

const NO_CONTROLS = new Set(['auto_enhance', 'remove_bg', 'enhance_face', 'ai_repair']);

export const hasControls = (type: string) => !NO_CONTROLS.has(type) && operationInfo(type) !== undefined;

const num = (v: unknown) => (typeof v === 'number' ? v : undefined);

export function OperationEditor({
  op,
  baseSize,
  disabled,
  onChange,
}: {
  op: ImageOperation;
  baseSize: { width: number; height: number } | null;
  disabled?: boolean;
  onChange(fields: Record<string, unknown>): void;
}) {
  const headingId = useId();
  const info = operationInfo(op.type);
  if (!info || !hasControls(op.type)) return null;
  const field = (
    label: string,
    key: string,
    extra: { min?: number; max?: number; step?: number } = {},
    fallback?: number,
  ) => (
    <NumberField
      small
      showsHeldValue
      fallback={0}
      label={label}
      value={num(op[key]) ?? fallback}
      disabled={disabled}
      {...extra}
      onChange={(v) => onChange({ [key]: v })}
    />
  );

  let controls;
  switch (op.type) {
    case 'crop':
      controls = (
        <>
          <div className="flex flex-wrap gap-2">
            {field('X', 'x', { min: 0 })}
            {field('Y', 'y', { min: 0 })}
            {field('宽', 'width', { min: 1 })}
            {field('高', 'height', { min: 1 })}
          </div>
          <p className="text-[11px] text-gray-500">可在右侧预览图上框选，拖动边角/内部可微调</p>
        </>
      );
      break;
    case 'resize':
      controls = (
        <ResizeEditor op={op} baseSize={baseSize} disabled={disabled} labelledBy={headingId} onChange={onChange} />
      );
      break;
    case 'rotate':
      controls = (
        <div className="flex flex-wrap items-center gap-2">
          {field('角度', 'angle', { step: 90 })}
          <ChoiceButtons
            labelledBy={headingId}
            options={[90, 180, 270].map((a) => ({ key: a, label: a + '°' }))}
            value={num(op.angle) ?? 0}
            disabled={disabled}
            onChange={(angle) => onChange({ angle })}
          />
        </div>
      );
      break;
    case 'brightness':
    case 'contrast':
      controls = field('调整量(%)', 'value', { min: -100, max: 100 });
      break;
    case 'sharpen':
      controls = (
        <div className="flex flex-wrap gap-2">
          {field('半径', 'radius', { min: 0.1, max: 10, step: 0.5 })}
          {field('强度(%)', 'amount', { min: 50, max: 500, step: 10 })}
          {field('阈值', 'threshold', { min: 0, max: 10, step: 1 }, 0)}
        </div>
      );
      break;
    case 'denoise':
      controls = field('强度', 'strength', { min: 1, max: 9 });
      break;
    case 'upscale':
      controls = (
        <ChoiceButtons
          labelledBy={headingId}
          options={[
            { key: 2, label: '2x' },
            { key: 4, label: '4x' },
          ]}
          value={num(op.scale) ?? 2}
          disabled={disabled}
          onChange={(scale) => onChange({ scale })}
        />
      );
      break;
    case 'style_transfer':
      controls = (
        <div className="space-y-2">
          <Select
            label="风格"
            inline
            value={String(op.style ?? 'dongman')}
            options={STYLE_OPTIONS.map(([key, label]) => ({ key, label }))}
            disabled={disabled}
            onChange={(style) => onChange({ style })}
          />
          {field('贴合度', 'strength', { min: 0.1, max: 1, step: 0.1 }, 0.6)}
          <Select
            label="输出尺寸"
            inline
            value={String(op.resolution ?? 'original')}
            options={STYLE_RESOLUTIONS.map(([key, label]) => ({ key, label }))}
            disabled={disabled}
            onChange={(resolution) => onChange({ resolution })}
          />
          <input
            className="w-full rounded border border-gray-700 bg-gray-800 px-2 py-1 text-xs"
            placeholder="描述词（可选）"
            aria-label="描述词（可选）"
            maxLength={256}
            value={String(op.prompt ?? '')}
            disabled={disabled}
            onChange={(e) => onChange({ prompt: e.target.value })}
          />
        </div>
      );
      break;
  }

  return (
    <div className="space-y-1 rounded-lg bg-gray-800/50 p-2" data-testid={'editor-' + op.type}>
      <p id={headingId} className="text-xs text-gray-300">
        {info.icon + ' ' + info.label}
      </p>
      {controls}
    </div>
  );
}
