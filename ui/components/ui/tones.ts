/** The colours the kit shares: choices, cards and small badges. */

/** The colours of a small choice button, the chosen one in the brand colour. */
export const chipTone = (on: boolean) =>
  on ? 'bg-brand-600 text-white' : 'bg-gray-800 text-gray-300 hover:bg-gray-700';

/** The border and ground of a choice card, the chosen one outlined in the brand colour. */
export const cardTone = (on: boolean) =>
  on ? 'border-brand-500 bg-brand-500/10' : 'border-gray-800 bg-gray-950/40 hover:border-gray-700';

/** The grounds and letters of a small badge (a library item's source, its state). */
export const BADGE_TONES = {
  blue: 'bg-blue-900/60 text-blue-300',
  green: 'bg-green-900/60 text-green-300',
  purple: 'bg-purple-900/60 text-purple-300',
  amber: 'bg-amber-900/60 text-amber-300',
  red: 'bg-red-900/60 text-red-300',
  grey: 'bg-gray-800 text-gray-400',
};
