/** The looks of the kit's buttons. */
import { chipTone } from './tones';

/** A small grey button of a bar or a panel ("批量下载到本地", "复制"). */
export const SMALL_BUTTON =
  'rounded-lg bg-gray-800 px-3 py-1.5 text-xs text-gray-200 hover:bg-gray-700 disabled:cursor-not-allowed disabled:opacity-50';

/** A small button that removes something. */
export const DANGER_BUTTON =
  'rounded-lg bg-red-900/40 px-3 py-1.5 text-xs text-red-300 hover:bg-red-900/60 disabled:cursor-not-allowed disabled:opacity-50';

/** The look of a panel's secondary buttons ("重置", "清除路径", …). */
export const minorButtonClass =
  'rounded-lg bg-gray-800 px-3 py-1.5 text-sm text-gray-200 hover:bg-gray-700 disabled:opacity-50';

/** The look of a choice button in a panel: highlighted while it is the current one. */
export const choiceClass = (on: boolean) => 'rounded-md px-2 py-1.5 text-xs ' + chipTone(on);
