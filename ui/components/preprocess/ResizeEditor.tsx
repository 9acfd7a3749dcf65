/** The resize operation's editor: fixed pixels, a width-to-height ratio, or percentages of the base image. */
import { useState } from 'react';
import type { ImageOperation } from '../../stores/concept/useImagePreprocessStore';
import { ChoiceButtons } from '../ui/ChoiceButtons';
import { NumberField } from '../ui/NumberField';
import { clampPercent, linkedSide, percentSize, ratioSize, type SizeMode } from './resizeMath';

export const RESIZE_RATIOS: [string, [number, number]][] = [
  ['1:1', [1, 1]],
  ['4:3', [4, 3]],
  ['16:9', [16, 9]],
  ['3:4', [3, 4]],
  ['9:16', [9, 16]],
];

const PRESETS = [50, 100, 200, 400];

const SIZE_MODES: { key: SizeMode; label: string }[] = [
  { key: 'pixel', label: '固定像素' },
  { key: 'ratio', label: '宽高比例' },
  { key: 'percent', label: '百分比' },
];

/** A percentage of the base image, kept within 1–1000 before it reaches the operation. */
function PercentField(props: { label: string; value: number; disabled?: boolean; onChange(percent: number): void }) {
  return (
    <NumberField
      small
      showsHeldValue
      fallback={0}
      label={props.label}
      value={props.value}
      min={1}
      max={1000}
      step={5}
      disabled={props.disabled}
      onChange={(v) => props.onChange(clampPercent(v))}
    />
  );
}

export function ResizeEditor({
  op,
  baseSize,
  disabled,
  labelledBy,
  onChange,
}: {
  op: ImageOperation;
  baseSize: { width: number; height: number } | null;
  disabled?: boolean;
  /** The id of the heading of the operation's row, which names the editor's rows of buttons. */
  labelledBy?: string;
  onChange(fields: Record<string, unknown>): void;
}) {
  const width = Number(op.width) || 0;
  const height = Number(op.height) || 0;
  const [firstSize] = useState({ width, height });
  const [mode, setMode] = useState<SizeMode>('pixel');
  const [ratio, setRatio] = useState<string | null>(null);
  const [lock, setLock] = useState(true);
  const [pw, setPw] = useState(100);
  const [ph, setPh] = useState(100);

  const base = baseSize ?? firstSize;
  const aspect = baseSize ? baseSize.width / baseSize.height : width > 0 && height > 0 ? width / height : null;
  const ratioValue = RESIZE_RATIOS.find(([label]) => label === ratio)?.[1] ?? null;

  const applyPercent = (w: number, h: number) => {
    setPw(w);
    setPh(h);
    onChange(percentSize(base.width, base.height, w, h));
  };

  const typeSide = (typed: 'width' | 'height', value: number) => {
    const other = linkedSide(typed, value, mode, ratioValue, op.keepAspect === true, aspect);
    const otherKey = typed === 'width' ? 'height' : 'width';
    onChange(other === null ? { [typed]: value } : { [typed]: value, [otherKey]: other });
  };

  const pickMode = (key: SizeMode) => {
    setMode(key);
    if (key === 'percent') applyPercent(pw, ph);
  };

  return (
    <div className="space-y-2" data-testid="resize-editor">
      <ChoiceButtons
        labelledBy={labelledBy}
        options={SIZE_MODES}
        value={mode}
        disabled={disabled}
        onChange={pickMode}
      />
      {mode === 'ratio' && (
        <div className="space-y-1">
          <ChoiceButtons
            labelledBy={labelledBy}
            options={RESIZE_RATIOS.map(([label]) => ({ key: label, label }))}
            value={ratio}
            disabled={disabled}
            onChange={(label) => {
              setRatio(label);
              const value = RESIZE_RATIOS.find(([l]) => l === label)![1];
              onChange(ratioSize(value, width, baseSize?.width ?? 0));
            }}
          />
          <p className="text-[11px] text-gray-500">
            {ratio ? `当前比例 ${ratio}，修改宽/高自动联动` : '选择一个比例后宽高自动联动'}
          </p>
        </div>
      )}
      {mode === 'percent' && (
        <div className="space-y-1">
          {lock ? (
            <PercentField label="缩放(%)" value={pw} disabled={disabled} onChange={(p) => applyPercent(p, p)} />
          ) : (
            <div className="flex gap-2">
              <PercentField label="宽(%)" value={pw} disabled={disabled} onChange={(p) => applyPercent(p, ph)} />
              <PercentField label="高(%)" value={ph} disabled={disabled} onChange={(p) => applyPercent(pw, p)} />
            </div>
          )}
          <div className="flex flex-wrap items-center gap-1">
            <ChoiceButtons
              labelledBy={labelledBy}
              options={PRESETS.map((p) => ({ key: p, label: p + '%' }))}
              value={pw === ph ? pw : null}
              disabled={disabled}
              onChange={(p) => applyPercent(p, p)}
            />
            <label className="ml-2 flex items-center gap-1 text-xs">
              <input
                type="checkbox"
                checked={lock}
                disabled={disabled}
                onChange={(e) => {
                  setLock(e.target.checked);
                  if (e.target.checked) applyPercent(pw, pw);
                }}
              />
              等比
            </label>
          </div>
          <p className="text-[11px] text-gray-500">{`基于原图 ${base.width}×${base.height} 计算，范围 1%～1000%`}</p>
        </div>
      )}
      <div className="flex gap-2">
        <NumberField
          small
          showsHeldValue
          fallback={0}
          label="宽"
          value={width}
          min={1}
          disabled={disabled || mode === 'percent'}
          onChange={(v) => typeSide('width', v)}
        />
        <NumberField
          small
          showsHeldValue
          fallback={0}
          label="高"
          value={height}
          min={1}
          disabled={disabled || mode === 'percent'}
          onChange={(v) => typeSide('height', v)}
        />
      </div>
      {mode === 'pixel' && (
        <label className="flex items-center gap-1 text-xs">
          <input
            type="checkbox"
            checked={op.keepAspect === true}
            disabled={disabled}
            onChange={(e) => onChange({ keepAspect: e.target.checked })}
          />
          等比
        </label>
      )}
    </div>
  );
}
