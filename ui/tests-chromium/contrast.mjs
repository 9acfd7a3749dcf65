// Contrast of every visible text of a page with what is painted behind it, measured in the page.

/**
 * Runs in the page. The page's texts whose contrast falls below `normal` (or below `large` for large
 * text): one line per text with its ratio, its colour and the background it was measured on. Exempt:
 * placeholders (never text nodes), texts inside disabled controls, glyphs without a letter or digit,
 * and texts over a picture (image, canvas, video or a background image), whose background is unknown.
 * `controls` limits the check to the values shown by the form controls that match it.
 */
export function contrastProblemsInPage({ normal: normalMinimum, large: largeMinimum, controls = null }) {
  const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
  const known = new Map();
  // Any CSS colour as [r, g, b, a], each 0..1, through the canvas (which knows oklch and friends).
  const rgba = (text) => {
    if (!known.has(text)) {
      probe.clearRect(0, 0, 1, 1);
      probe.fillStyle = '#000';
      probe.fillStyle = text;
      probe.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = probe.getImageData(0, 0, 1, 1).data;
      known.set(text, [r / 255, g / 255, b / 255, a / 255]);
    }
    return known.get(text);
  };
  // Premultiplied source-over.
  const over = (top, bottom) => {
    const a = top[3] + bottom[3] * (1 - top[3]);
    if (a === 0) return [0, 0, 0, 0];
    const mix = (i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a;
    return [mix(0), mix(1), mix(2), a];
  };
  const fade = (c, opacity) => [c[0], c[1], c[2], c[3] * opacity];
  const luminance = ([r, g, b]) => {
    const lin = (v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const hex = (c) =>
    '#' +
    c
      .slice(0, 3)
      .map((v) =>
        Math.round(v * 255)
          .toString(16)
          .padStart(2, '0'),
      )
      .join('');
  const COLOUR =
    /(?:rgba?|hsla?|oklch|oklab|lab|lch|color)\([^()]*(?:\([^()]*\)[^()]*)*\)|#[0-9a-f]{3,8}\b|transparent/gi;
  const PICTURE = new Set(['IMG', 'CANVAS', 'VIDEO', 'svg']);

  // From the text's element to the root: each level's background colours (one per gradient
  // stop, or the plain colour) and its opacity; null when a picture lies behind the text.
  function levels(element) {
    const out = [];
    for (let n = element; n; n = n.parentElement) {
      const style = getComputedStyle(n);
      if (style.backgroundImage.includes('url(')) return null;
      const base = rgba(style.backgroundColor);
      const stops = style.backgroundImage === 'none' ? [] : (style.backgroundImage.match(COLOUR) ?? []).map(rgba);
      const backgrounds = stops.length ? stops.map((s) => over(s, base)) : [base];
      out.push({ backgrounds, opacity: Number(style.opacity) });
      for (const sibling of n.parentElement?.children ?? []) {
        if (sibling === n || !PICTURE.has(sibling.tagName)) continue;
        const a = sibling.getBoundingClientRect();
        const b = n.getBoundingClientRect();
        if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) return null;
      }
    }
    return out;
  }

  // The text's colour and its background as painted, for each gradient stop behind it; the
  // worst pair counts. Opacity fades a level's whole content over what lies below it.
  function worstRatio(element, colour) {
    const stack = levels(element);
    if (!stack) return null;
    const variants = Math.max(...stack.map((l) => l.backgrounds.length));
    let worst = { value: Infinity };
    for (let v = 0; v < variants; v++) {
      let fg = colour;
      let bg = [0, 0, 0, 0];
      for (const level of stack) {
        const behind = level.backgrounds[Math.min(v, level.backgrounds.length - 1)];
        fg = fade(over(fg, behind), level.opacity);
        bg = fade(over(bg, behind), level.opacity);
      }
      const page = rgba(getComputedStyle(document.documentElement).backgroundColor);
      const ground = over(page, [1, 1, 1, 1]);
      fg = over(fg, ground);
      bg = over(bg, ground);
      const value = ratio(fg, bg);
      if (value < worst.value) worst = { value, fg, bg };
    }
    return worst;
  }

  const disabled = (el) => el.closest(':disabled, [aria-disabled="true"], [inert]') !== null;
  const isLarge = (style) => {
    const size = parseFloat(style.fontSize);
    return size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
  };
  const shown = (el) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true });

  const problems = [];
  const check = (el, text) => {
    if (!/[\p{L}\p{N}]/u.test(text) || disabled(el) || !shown(el)) return;
    const style = getComputedStyle(el);
    const worst = worstRatio(el, rgba(style.color));
    if (!worst) return;
    const minimum = isLarge(style) ? largeMinimum : normalMinimum;
    if (worst.value + 1e-6 < minimum)
      problems.push(
        `${worst.value.toFixed(2)} "${text.trim().slice(0, 40)}" ${hex(worst.fg)} on ${hex(worst.bg)} <${el.tagName.toLowerCase()} class="${el.className}">`,
      );
  };

  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = controls ? null : walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || ['SCRIPT', 'STYLE', 'OPTION', 'TEXTAREA', 'TITLE'].includes(el.tagName)) continue;
    if (!node.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = range.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    check(el, node.textContent);
  }
  // Values shown by form controls: typed text and the chosen entry of a selection list.
  for (const el of document.querySelectorAll(controls ?? 'input, textarea, select')) {
    if (el.type === 'checkbox' || el.type === 'radio' || el.type === 'range' || el.type === 'hidden') continue;
    const text = el.tagName === 'SELECT' ? (el.selectedOptions[0]?.textContent ?? '') : el.value;
    if (text && el.getBoundingClientRect().width > 0) check(el, text);
  }
  return problems;
}

/** `contrastProblemsInPage` in a Playwright page. */
export const lowContrastTexts = (page, options) => page.evaluate(contrastProblemsInPage, options);
