// Charts drawn by the page itself as SVG: columns over time and bars by
// name. The numbers show on hover and on tap (a line under the chart), and
// each bar carries its numbers as data for tools and tests.
import { el } from './dom.js';

const SVG = 'http://www.w3.org/2000/svg';

function node(tag, attrs, text) {
  const n = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs || {})) n.setAttribute(k, String(v));
  if (text !== undefined) n.textContent = String(text);
  return n;
}

// A round top for the axis: 1, 2 or 5 times a power of ten.
function niceMax(v) {
  if (!(v > 0)) return 1;
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  for (const m of [1, 2, 5, 10]) if (v <= m * p) return m * p;
  return 10 * p;
}

const fmt = (v) => Number(v).toLocaleString();

function frame(title, id) {
  const box = el('div', undefined, 'chart');
  if (id) box.id = id;
  box.appendChild(el('h3', title));
  return box;
}

// columns({title, labels, series: [{name, values, second}], id})
export function columns({ title, labels, series, id, detail }) {
  const box = frame(title, id);
  const W = 360, H = 170, L = 34, R = 4, T = 8, B = 20;
  const n = labels.length;
  const top = niceMax(Math.max(0, ...series.flatMap((s) => s.values)));
  const svg = node('svg', { viewBox: `0 0 ${W} ${H}`, role: 'img', 'aria-label': title });
  const y = (v) => T + (H - T - B) * (1 - v / top);
  for (const g of [0, top / 2, top]) {
    svg.appendChild(node('line', { x1: L, x2: W - R, y1: y(g), y2: y(g), class: 'grid' }));
    svg.appendChild(node('text', { x: L - 4, y: y(g) + 3, 'text-anchor': 'end', class: 'axis' }, fmt(g)));
  }
  const slot = (W - L - R) / Math.max(1, n);
  const barW = Math.max(1, (slot * 0.8) / series.length);
  const every = Math.max(1, Math.ceil(n / 6));
  const tip = el('div', { class: 'tip', role: 'status' }, undefined);
  const describe = (i) => (detail ? detail(i) : labels[i]) + ': ' + series.map((s) => s.name + ' ' + fmt(s.values[i] ?? 0)).join(', ');
  const show = (i) => {
    for (const b of svg.querySelectorAll('.bar.on')) b.classList.remove('on');
    if (i < 0) { tip.textContent = ''; return; }
    for (const b of svg.querySelectorAll(`.bar[data-index="${i}"]`)) b.classList.add('on');
    tip.textContent = describe(i);
  };
  for (let i = 0; i < n; ++i) {
    const x0 = L + slot * i + slot * 0.1;
    series.forEach((s, k) => {
      const v = s.values[i] ?? 0;
      const r = node('rect', { x: x0 + k * barW, y: y(v), width: Math.max(1, barW - 1), height: Math.max(0, y(0) - y(v)),
        class: 'bar' + (s.second ? ' second' : '') });
      r.dataset.index = i;
      r.dataset.series = s.name;
      r.dataset.label = labels[i];
      r.dataset.value = v;
      r.appendChild(node('title', {}, describe(i)));
      svg.appendChild(r);
    });
    // The whole column answers a hover or a tap, however short its bars.
    const hit = node('rect', { x: L + slot * i, y: T, width: slot, height: H - T - B, fill: 'transparent' });
    hit.addEventListener('pointerenter', () => show(i));
    hit.addEventListener('click', () => show(i));
    svg.appendChild(hit);
    if (i % every === 0) svg.appendChild(node('text', { x: L + slot * (i + 0.5), y: H - 6, 'text-anchor': 'middle', class: 'axis' }, labels[i]));
  }
  svg.addEventListener('pointerleave', (e) => { if (e.pointerType === 'mouse') show(-1); });
  box.appendChild(svg);
  if (series.length > 1) {
    const legend = el('div', undefined, 'legend');
    for (const s of series) { const item = el('span'); item.append(el('i', undefined, s.second ? 'second' : ''), s.name); legend.appendChild(item); }
    box.appendChild(legend);
  }
  box.appendChild(tip);
  return box;
}

// bars({title, items: [{label, value}], id}): one bar per name, longest first.
export function bars({ title, items, id, unit }) {
  const box = frame(title, id);
  if (!items.length) { box.appendChild(el('p', 'Nothing yet.', 'muted')); return box; }
  const W = 360, row = 22, L = 110, R = 40;
  const H = row * items.length + 4;
  const top = Math.max(1, ...items.map((i) => i.value));
  const svg = node('svg', { viewBox: `0 0 ${W} ${H}`, role: 'img', 'aria-label': title });
  const tip = el('div', { class: 'tip', role: 'status' });
  items.forEach((it, i) => {
    const yy = 2 + i * row;
    const label = it.label.length > 17 ? it.label.slice(0, 16) + '…' : it.label;
    svg.appendChild(node('text', { x: L - 5, y: yy + 15, 'text-anchor': 'end', class: 'axis label' }, label));
    const w = Math.max(1, (W - L - R) * it.value / top);
    const r = node('rect', { x: L, y: yy + 4, width: w, height: row - 8, class: 'bar' });
    r.dataset.index = i;
    r.dataset.label = it.label;
    r.dataset.value = it.value;
    const text = it.label + ': ' + fmt(it.value) + (unit ? ' ' + unit : '');
    r.appendChild(node('title', {}, text));
    svg.appendChild(r);
    svg.appendChild(node('text', { x: L + w + 4, y: yy + 15, class: 'axis label' }, fmt(it.value)));
    const hit = node('rect', { x: 0, y: yy, width: W, height: row, fill: 'transparent' });
    hit.addEventListener('pointerenter', () => { tip.textContent = text; });
    hit.addEventListener('click', () => { tip.textContent = text; });
    svg.appendChild(hit);
  });
  box.append(svg, tip);
  return box;
}
