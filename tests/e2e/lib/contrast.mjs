// Contrast as the window paints it, measured in the page from computed
// styles: each text's colour laid over the backgrounds of the elements it
// sits in, with every element's opacity applied as a group, and the focus
// ring of the focused control against what surrounds it.

// Page-side helpers shared by the scripts below (run inside the page).
const PAGE_HELPERS = `
  const canvas = document.createElement('canvas');
  canvas.width = 2; canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const parsed = new Map();
  // Any CSS colour as [r, g, b, a] (0-255, alpha 0-1). Computed colours come
  // as rgb() or rgba(); others (oklab, color-mix results) are painted over
  // black and over white, which gives both the colour and its alpha.
  function rgba(text) {
    if (parsed.has(text)) return parsed.get(text);
    let value;
    const plain = /^rgba?\\(([^)]+)\\)$/.exec(text);
    if (text === 'transparent') value = [0, 0, 0, 0];
    else if (plain) {
      const parts = plain[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      value = [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
    } else {
      ctx.clearRect(0, 0, 2, 1);
      ctx.fillStyle = '#000'; ctx.fillRect(0, 0, 1, 1);
      ctx.fillStyle = '#fff'; ctx.fillRect(1, 0, 1, 1);
      ctx.fillStyle = '#123456';
      ctx.fillStyle = text;
      if (ctx.fillStyle === '#123456') throw new Error('cannot read the colour ' + text);
      ctx.fillRect(0, 0, 2, 1);
      const d = ctx.getImageData(0, 0, 2, 1).data;
      const alpha = 1 - ((d[4] - d[0]) + (d[5] - d[1]) + (d[6] - d[2])) / (3 * 255);
      value = alpha <= 0.002 ? [0, 0, 0, 0]
        : [d[0] / alpha, d[1] / alpha, d[2] / alpha, alpha].map((v, i) => (i < 3 ? Math.min(255, v) : v));
    }
    parsed.set(text, value);
    return value;
  }
  const over = (top, bottom, opacity = 1) => {
    const a = top[3] * opacity;
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  };
  const luminance = ([r, g, b]) => {
    const channel = (v) => { const c = v / 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const ratio = (a, b) => {
    const [dark, light] = [luminance(a), luminance(b)].sort((x, y) => x - y);
    return (light + 0.05) / (dark + 0.05);
  };
  const hex = (c) => '#' + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
  // The elements from the root down to el.
  const chainOf = (el) => { const chain = []; for (let e = el; e; e = e.parentElement) chain.unshift(e); return chain; };
  // What the window shows at a point of el's box: its ancestors' and its
  // own backgrounds, then (when given) a colour painted on top, each
  // element's opacity applied to everything it paints.
  function paint(chain, topColour) {
    const layer = (i, beneath) => {
      if (i === chain.length) return topColour ? over(topColour, beneath) : beneath;
      const style = getComputedStyle(chain[i]);
      const inside = layer(i + 1, over(rgba(style.backgroundColor), beneath));
      return over(inside, beneath, Number(style.opacity));
    };
    return layer(0, [255, 255, 255, 1]);
  }
`;

// Every rendered text of the page (or of `scope`), with its ratio and the
// least ratio it needs; exempt are the status bar's "|" separators and the
// texts of disabled controls. Returns {checked, texts: [...]}.
export const MEASURE_TEXTS = `${PAGE_HELPERS}
  const scope = arguments[0] ? document.querySelector(arguments[0]) : document.body;
  const exempt = (el) => {
    if (el.closest('[data-testid="status-bar"]') && el.textContent.trim() === '|') return true;
    if (el.closest('button:disabled, input:disabled, select:disabled, textarea:disabled, fieldset:disabled, [aria-disabled="true"]')) return true;
    const label = el.closest('label');
    return !!label && !!label.querySelector('input:disabled, select:disabled');
  };
  const rendered = (el) => {
    const style = getComputedStyle(el);
    if (style.visibility !== 'visible') return false;
    const box = el.getBoundingClientRect();
    return box.width > 1 && box.height > 1;
  };
  const texts = [];
  const measure = (el, what, colour, style) => {
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const chain = chainOf(el);
    const background = paint(chain);
    const shown = paint(chain, colour);
    texts.push({ text: what.slice(0, 60), ratio: Math.round(ratio(shown, background) * 100) / 100,
      least: large ? 3 : 4.5, colour: hex(shown), background: hex(background),
      where: (el.dataset.testid ? '[' + el.dataset.testid + '] ' : '') + el.tagName.toLowerCase() + '.' + String(el.className).slice(0, 80) });
  };
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_ELEMENT);
  for (let el = walker.currentNode; el; el = walker.nextNode()) {
    if (['SCRIPT', 'STYLE', 'OPTION', 'svg'].includes(el.tagName) || el.closest('svg')) continue;
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
    const field = ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName) && !['checkbox', 'radio', 'range', 'hidden'].includes(el.type);
    if (!own && !field) continue;
    if (!rendered(el) || exempt(el)) continue;
    const style = getComputedStyle(el);
    if (own) measure(el, own, rgba(style.color), style);
    // Placeholders are left out: WebKit computes no style of its own for
    // ::placeholder, it answers the field's.
    if (field && el.value) measure(el, el.tagName === 'SELECT' ? el.selectedOptions[0]?.textContent ?? '' : el.value, rgba(style.color), style);
  }
  return texts;
`;

// The focused element and its focus indicator: the outline's colour against
// the backgrounds around it (outside the element for a ring drawn outside
// it, the element's own background for one drawn inside), or why there is
// none; and, as the page left it, where the ring, or the field's label when
// both fit in the view, is cut off by a scrolling or clipping box or the
// window (\`hidden\`). Returns null when the focus is on the body.
export const MEASURE_FOCUS = `${PAGE_HELPERS}
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return null;
  const name = (el.dataset.testid ? '[' + el.dataset.testid + '] ' : '') + el.tagName.toLowerCase()
    + (el.id ? '#' + el.id : '') + ' "' + (el.getAttribute('aria-label') || el.textContent || el.value || '').trim().slice(0, 30) + '"';
  const outlineOf = (e) => { const s = getComputedStyle(e); return s.outlineStyle === 'none' ? 0 : parseFloat(s.outlineWidth); };
  // A field drawn as a box around its input carries the ring on that box.
  const holder = outlineOf(el) || !el.parentElement || !outlineOf(el.parentElement) ? el : el.parentElement;
  const style = getComputedStyle(holder);
  const width = outlineOf(holder);

  const hidden = [];
  const reach = width ? width + Math.max(0, parseFloat(style.outlineOffset)) : 0;
  const own = holder.getBoundingClientRect();
  const ringBox = { top: own.top - reach, bottom: own.bottom + reach, left: own.left - reach, right: own.right + reach };
  const label = el.id ? document.querySelector('label[for="' + CSS.escape(el.id) + '"]') : null;
  const labelBox = label && label.getBoundingClientRect();
  const describe = (e) => e.tagName.toLowerCase() + (e.dataset.testid ? '[' + e.dataset.testid + ']' : '') + '.' + String(e.className).slice(0, 40);
  const clips = [];
  for (let a = holder.parentElement; a; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const r = a.getBoundingClientRect();
    const top = r.top + a.clientTop, left = r.left + a.clientLeft;
    clips.push({ what: describe(a), top, left, bottom: top + a.clientHeight, right: left + a.clientWidth,
      scrolls: ['auto', 'scroll'].includes(s.overflowY) });
  }
  clips.push({ what: 'the window', top: 0, left: 0, bottom: innerHeight, right: innerWidth, scrolls: true });
  const cut = (b, c) => ['top', 'left'].filter((side) => b[side] < c[side] - 0.5)
    .concat(['bottom', 'right'].filter((side) => b[side] > c[side] + 0.5));
  const round = (v) => Math.round(v);
  for (const clip of clips) {
    const sides = cut(ringBox, clip);
    if (sides.length) hidden.push('ring cut at its ' + sides.join('+') + ' by ' + clip.what
      + ' (' + sides.map((side) => round(ringBox[side]) + ' vs ' + round(clip[side])).join(', ') + ')');
  }
  // The label too, where the scroller holding the field can show both.
  const scroller = clips.find((c) => c.scrolls);
  if (labelBox && labelBox.height > 0 && Math.max(ringBox.bottom, labelBox.bottom) - Math.min(ringBox.top, labelBox.top) <= scroller.bottom - scroller.top - 16) {
    for (const clip of clips) {
      const sides = cut(labelBox, clip);
      if (sides.length) hidden.push('label "' + label.textContent.trim().slice(0, 20) + '" cut at its ' + sides.join('+') + ' by ' + clip.what);
    }
  }

  el.scrollIntoView({ block: 'nearest' });
  if (!width) return { name, width: 0, ratio: 0, hidden };
  const ring = rgba(style.outlineColor);
  const inside = parseFloat(style.outlineOffset) + width <= 0;
  const chain = chainOf(inside ? holder : holder.parentElement);
  const surround = paint(chain);
  const shown = paint(chain, ring);
  return { name, width, ratio: Math.round(ratio(shown, surround) * 100) / 100, ring: hex(shown), surround: hex(surround), hidden };
`;

// Texts under their least ratio, as readable lines.
export function failing(texts) {
  return texts.filter((t) => t.ratio < t.least)
    .map((t) => `${t.ratio}:1 < ${t.least} "${t.text}" ${t.colour} on ${t.background} (${t.where})`);
}
