// Game clients by the four-letter code the server reports: the product's
// name and a small mark of our own (a coloured tile with a simple glyph).
import { el } from './dom.js';

const SVG = 'http://www.w3.org/2000/svg';

// Glyphs in a 16x16 box.
const STAR = 'M8 2.5l1.6 3.6 3.9.4-2.9 2.6.8 3.8L8 11l-3.4 1.9.8-3.8-2.9-2.6 3.9-.4z';
const FLAME = 'M8 2c.6 2.4 3.5 3.6 3.5 6.8A3.5 3.5 0 0 1 4.5 8.8C4.5 7 5.6 6 6.2 5c.2 1.2.7 1.8 1.3 2.1C7.3 5.3 7.4 3.6 8 2z';
const SHIELD = 'M8 2l5 1.8v3.7c0 3-2.1 5.4-5 6.5-2.9-1.1-5-3.5-5-6.5V3.8z';
const BARS2 = 'M5.5 4h2v8h-2zM8.5 4h2v8h-2z';
const BUBBLE = 'M3 3.5h10a1 1 0 0 1 1 1v5.5a1 1 0 0 1-1 1H7.5L4.5 13v-2H3a1 1 0 0 1-1-1V4.5a1 1 0 0 1 1-1z';
const FROST = 'M8 3v10M3.7 5.5l8.6 5M3.7 10.5l8.6-5';
const MOON = 'M11.5 3.5a4.5 4.5 0 1 0 1 6.5 3.6 3.6 0 1 1-1-6.5z';

const PRODUCTS = {
  STAR: { name: 'StarCraft', tile: '#2d5f9a', glyph: STAR },
  SEXP: { name: 'StarCraft: Brood War', tile: '#5b3d8f', glyph: STAR, extra: MOON },
  JSTR: { name: 'StarCraft (Japan)', tile: '#2d5f9a', glyph: STAR },
  SSHR: { name: 'StarCraft Shareware', tile: '#4a6580', glyph: STAR },
  W2BN: { name: 'Warcraft II', tile: '#8a5a2b', glyph: BARS2 },
  DRTL: { name: 'Diablo', tile: '#8f2a22', glyph: FLAME },
  DSHR: { name: 'Diablo Shareware', tile: '#7a4a44', glyph: FLAME },
  D2DV: { name: 'Diablo II', tile: '#a3341f', glyph: FLAME },
  D2XP: { name: 'Diablo II: Lord of Destruction', tile: '#5e1f1a', glyph: FLAME, extra: MOON },
  WAR3: { name: 'Warcraft III', tile: '#3d7a35', glyph: SHIELD },
  W3XP: { name: 'Warcraft III: The Frozen Throne', tile: '#2f6d8a', glyph: SHIELD, frost: true },
  CHAT: { name: 'Chat client', tile: '#5a6470', glyph: BUBBLE },
};

// The code as shown: the server may send it reversed ("RATS").
export function productCode(code) {
  const c = String(code || '').toUpperCase();
  if (PRODUCTS[c]) return c;
  const back = c.split('').reverse().join('');
  return PRODUCTS[back] ? back : c;
}

export function productName(code) {
  const c = productCode(code);
  return PRODUCTS[c] ? PRODUCTS[c].name : (c ? 'Unknown client (' + c + ')' : 'Unknown client');
}

function node(tag, attrs) {
  const n = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, v);
  return n;
}

export function productMark(code) {
  const p = PRODUCTS[productCode(code)];
  const svg = node('svg', { viewBox: '0 0 16 16', 'aria-hidden': 'true', focusable: 'false' });
  svg.appendChild(node('rect', { width: 16, height: 16, rx: 3.5, fill: p ? p.tile : '#666' }));
  if (!p) {
    svg.appendChild(node('path', { d: 'M6 6a2 2 0 1 1 3 1.7c-.7.4-1 .8-1 1.6M8 11.5v.5', stroke: '#fff',
      'stroke-width': 1.6, fill: 'none', 'stroke-linecap': 'round' }));
    return svg;
  }
  svg.appendChild(node('path', { d: p.glyph, fill: '#fff' }));
  if (p.extra) svg.appendChild(node('path', { d: p.extra, fill: '#fff', opacity: .55, transform: 'translate(5.5 -1.5) scale(.45)' }));
  if (p.frost) svg.appendChild(node('path', { d: FROST, stroke: p.tile, 'stroke-width': 1.1, 'stroke-linecap': 'round',
    transform: 'translate(4 4.2) scale(.5)' }));
  return svg;
}

// The mark and the name, for a table cell or a roster card.
export function clientLabel(code, name) {
  const span = el('span', undefined, 'client');
  span.title = productCode(code) || '';
  span.appendChild(productMark(code));
  span.appendChild(el('span', name || productName(code)));
  return span;
}
