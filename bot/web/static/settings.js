// The Settings page: the fields the server offers, grouped by section; the
// server validates each one and its reason is shown beside the field. A
// field that takes effect only when the robot connects again says so.
import { $, el, showResult } from './dom.js';
import { get, post, ApiError } from './api.js';

let fields = [];
const inputs = new Map(); // key -> input

export function initSettings() {
  $('settings-form').addEventListener('submit', async (e) => { e.preventDefault(); await save(); });
  $('settings-undo').addEventListener('click', () => { render(); showResult($('settings-result'), true, ''); });
}

export async function loadSettings() {
  let r;
  try { r = await get('/api/settings'); } catch (e) { showResult($('settings-error'), false, e.message); return; }
  showResult($('settings-error'), true, '');
  fields = r.fields || [];
  render();
}

function idOf(key) { return 'set-' + key.replace(/[^A-Za-z0-9]/g, '-'); }

function inputFor(f) {
  let input;
  if (f.type === 'bool') {
    input = el('input', { type: 'checkbox' });
    input.checked = f.value === true || String(f.value).toLowerCase() === 'true';
  } else if (Array.isArray(f.choices) && f.choices.length) {
    input = el('select');
    for (const c of f.choices) input.appendChild(el('option', { value: c, text: c }));
    input.value = String(f.value ?? '');
  } else if (f.type === 'int') {
    input = el('input', { type: 'number', inputmode: 'numeric' });
    if (f.min !== undefined) input.min = f.min;
    if (f.max !== undefined) input.max = f.max;
    input.value = String(f.value ?? '');
  } else {
    input = el('input', { type: 'text' });
    if (f.maxLength) input.maxLength = f.maxLength;
    input.value = String(f.value ?? '');
  }
  input.id = idOf(f.key);
  input.dataset.key = f.key;
  return input;
}

function valueOf(f, input) {
  if (f.type === 'bool') return input.checked;
  if (f.type === 'int') return input.value === '' ? '' : Number(input.value);
  return input.value;
}

function render() {
  inputs.clear();
  const area = $('settings-fields');
  area.replaceChildren();
  const sections = new Map();
  for (const f of fields) {
    const name = f.group || f.section || '';
    if (!sections.has(name)) {
      const fs = el('fieldset');
      fs.appendChild(el('legend', name));
      sections.set(name, fs);
      area.appendChild(fs);
    }
    const row = el('div', undefined, 'setting');
    row.dataset.key = f.key;
    const input = inputFor(f);
    // Browsers refuse to submit out-of-range numbers themselves; the server
    // is the judge, so its reason is what shows.
    input.removeAttribute('min');
    input.removeAttribute('max');
    inputs.set(f.key, input);
    const label = el('label', { for: input.id, text: f.label || f.key });
    const cell = el('div');
    cell.appendChild(input);
    if (f.applies === 'next connection' || f.applies === 'nextConnection') cell.appendChild(el('div', 'applies at the next connection', 'next-connection'));
    row.append(label, cell);
    if (f.help) row.appendChild(el('div', f.help, 'help'));
    row.appendChild(el('div', { class: 'field-error', role: 'alert', id: idOf(f.key) + '-error' }));
    sections.get(name).appendChild(row);
  }
}

function fieldError(key, text) {
  const node = document.getElementById(idOf(key) + '-error');
  if (node) node.textContent = text || '';
}

async function save() {
  const changes = {};
  for (const f of fields) {
    const input = inputs.get(f.key);
    const v = valueOf(f, input);
    fieldError(f.key, '');
    if (String(v) !== String(f.type === 'bool' ? (f.value === true || String(f.value).toLowerCase() === 'true') : f.value ?? '')) changes[f.key] = v;
  }
  const out = $('settings-result');
  if (!Object.keys(changes).length) { showResult(out, true, 'nothing changed'); return; }
  showResult(out, true, 'saving…');
  try {
    const r = await post('/api/settings', { values: changes });
    const saved = r.saved || Object.keys(changes);
    const later = (r.nextConnection || []).length;
    showResult(out, true, 'saved ' + saved.length + (saved.length === 1 ? ' setting' : ' settings') +
      (later ? '; ' + later + ' apply at the next connection' : ''));
    await loadSettings();
    showResult(out, true, 'saved ' + saved.length + (saved.length === 1 ? ' setting' : ' settings') +
      (later ? '; ' + later + ' apply at the next connection' : ''));
  } catch (e) {
    const errors = e instanceof ApiError ? e.data.errors : null;
    if (errors && typeof errors === 'object') {
      for (const [key, why] of Object.entries(errors)) fieldError(key, why);
      const first = Object.keys(errors)[0];
      if (first && inputs.get(first)) inputs.get(first).focus();
      showResult(out, false, 'not saved: ' + Object.keys(errors).length + ' to mend');
    } else {
      showResult(out, false, e.message);
    }
  }
}
