// The hollowing report as a text file: the run's own settings, volumes, saving, faces and file sizes.
import { fmtDimension } from '../../services/units';
import { fmtBytes, fmtCount, fmtFixed, fmtPercent } from '../../services/units';
import { framedReport } from '../tools/reportText';
import { strategyLabel, type HollowResult } from './useHollowStore';

const volume = (cm3: number | null) => (cm3 === null ? '—' : fmtDimension(cm3) + ' cm³');

/** The change of the face count in percent, when both counts are known and the first is above 0. */
export function faceChangePercent(before: number | null, after: number | null): number | null {
  return before !== null && after !== null && before > 0 ? (after / before - 1) * 100 : null;
}

export function hollowReportText(r: HollowResult, modelName: string): string {
  const change = faceChangePercent(r.originalFaces, r.hollowFaces);
  const lines = [
    '模型名称: ' + (modelName || '—'),
    '掏空策略: ' + strategyLabel(r.strategy),
    '壁厚设置: ' + r.wallThickness.toFixed(1) + ' mm',
    '处理耗时: ' + fmtFixed(r.elapsed, 2) + ' 秒',
    '输出路径: ' + (r.outputPath ?? '—'),
    '',
    '─── 掏空结果 ───',
    '  原始体积:   ' + volume(r.originalVolume) + (r.volumeEstimated ? '（实心估算）' : ''),
  ];
  if (r.volumeEstimated)
    lines.push(' '.repeat(14) + '⚠ 模型非水密，原始体积为修复体实心估算值（含封闭凹腔），实际用量可能低于该值');
  lines.push(
    '  掏空后体积: ' + volume(r.hollowVolume),
    '  材料节省率: ' + (r.savingsRate === null ? '—' : fmtPercent(r.savingsRate, 0)),
  );
  if (r.structNote) lines.push('  结构说明:   ' + r.structNote);
  if (r.outerWallDeviation)
    lines.push(
      `  外壁保形度: 平均偏差 ${fmtFixed(r.outerWallDeviation.meanMm, 2)} mm（99% ≤ ${fmtFixed(r.outerWallDeviation.p99Mm, 2)} mm）`,
    );
  lines.push(
    '  面数变化:   ' +
      fmtCount(r.originalFaces) +
      ' → ' +
      fmtCount(r.hollowFaces) +
      (change === null ? '' : `（${fmtPercent(change, 0)}）`),
    '  文件大小:   ' + fmtBytes(r.originalFileSize) + ' → ' + fmtBytes(r.hollowFileSize),
  );
  return framedReport('模型掏空处理报告', lines);
}

export const hollowReportName = (modelName: string) => 'hollow_report_' + (modelName || 'model');
