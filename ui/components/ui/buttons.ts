/** The looks of the kit's buttons, one name each. */
import { chipTone } from './tones';

export const buttonLook = {
  /** A small grey button of a bar or a panel ("批量下载到本地", "复制"). */
  small:
    'rounded-lg bg-gray-800 px-3 py-1.5 text-xs text-gray-200 hover:bg-gray-700 disabled:cursor-not-allowed disabled:opacity-50',
  /** A small button that removes something. */
  danger:
    'rounded-lg bg-red-900/40 px-3 py-1.5 text-xs text-red-300 hover:bg-red-900/60 disabled:cursor-not-allowed disabled:opacity-50',
  /** A panel's secondary buttons ("重置", "清除路径", …). */
  minor: 'rounded-lg bg-gray-800 px-3 py-1.5 text-sm text-gray-200 hover:bg-gray-700 disabled:opacity-50',
  /** A choice button in a panel: highlighted while it is the current one. */
  choice: (on: boolean) => 'rounded-md px-2 py-1.5 text-xs disabled:opacity-50 ' + chipTone(on),
} as const;
