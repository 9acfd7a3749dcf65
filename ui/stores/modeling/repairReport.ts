// The repair report as a text file: what was repaired, the figures before and after, the warnings.
import { fmtCount, fmtFixed } from '../../services/units';
import { framedReport } from '../tools/reportText';
import { REPORT_LABELS, type RepairResult } from './useModelRepairStore';

const MARKS: Record<string, string> = { success: '✓', warning: '⚠' };
const yesNo = (v: boolean | null) => (v === null ? '—' : v ? '✓ 是' : '✗ 否');

export function repairReportText(result: RepairResult, modelName: string): string {
  const { report } = result;
  const lines = [
    '模型名称: ' + modelName,
    '修复耗时: ' + fmtFixed(result.elapsed, 2) + ' 秒',
    '输出路径: ' + result.outputPath,
    '',
    '─── 修复项目 ───',
    ...report.items.map((i) => `  [${MARKS[i.status] ?? '✗'}] ${REPORT_LABELS[i.type] ?? i.type}: ${i.message}`),
    '',
    '─── 统计信息 ───',
    '  原始面数:   ' + fmtCount(report.originalFaces),
    '  修复后面数: ' + fmtCount(report.repairedFaces),
    '  水密性:     ' + yesNo(report.watertight),
    '  可打印:     ' + yesNo(report.printReady),
  ];
  if (report.warnings.length) lines.push('', '─── 警告 ───', ...report.warnings.map((w) => '  ⚠ ' + w));
  return framedReport('模型修复报告', lines);
}

/** The base name the exported report is offered under. */
export const repairReportName = (modelName: string) => 'repair_report_' + (modelName || 'model');
