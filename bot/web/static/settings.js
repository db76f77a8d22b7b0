// The Settings page: the fields the server offers, grouped by section; the
// server validates each one and its reason is shown beside the field. A
// field read only when the robot logs on, or when its part starts, says so.
import { $, el, showResult } from './dom.js';
import { get, post, ApiError } from './api.js';

// Words for the fields the robot offers today; a new one shows its key.
const LABELS = {
  'Keeper.Greet': ['Greet joiners'], 'Keeper.GreetText': ['Greet text', '%user is the joiner\'s name'],
  'Keeper.Idle': ['Idle lines'], 'Keeper.IdleText': ['Idle text', 'said every so many minutes while the channel is quiet'],
  'Keeper.IdleMinutes': ['Idle every (minutes)'], 'Keeper.Flood': ['Flood protection'],
  'Keeper.FloodLines': ['Flood: lines', 'more lines than this within the window earns a strike'],
  'Keeper.FloodBytes': ['Flood: bytes', 'more bytes than this within the window earns a strike'],
  'Keeper.FloodSeconds': ['Flood: window (seconds)'], 'Keeper.FloodDecaySeconds': ['Flood: a strike fades after (seconds)'],
  'Keeper.ProtectRank': ['Never act on ranks from', 'automatic protection leaves these ranks and above alone'],
  'Keeper.IdleKick': ['Kick users silent for (minutes)', '0 is off'],
  'Keeper.Ranks': ['Least rank per command', 'empty: the command\'s own default'],
  'Keeper.Protect': ['Protect: ban every joiner who is not safe', 'for this run only'],
  'Commands.Trigger': ['Command trigger', 'the character before a command in chat'],
  'Talvoro.Home': ['Home channel'], 'Scripts.Enabled': ['Scripts'], 'Scripts.Watch': ['Reload a script when its file changes'],
  'IRC.Enabled': ['IRC bridge'], 'IRC.Joins': ['IRC: relay joins and leaves'],
  'Discord.Enabled': ['Discord bridge'], 'Discord.Joins': ['Discord: relay joins and leaves'],
};
const SECTIONS = { Keeper: 'The keeper', Commands: 'Commands', Talvoro: 'Connection', Scripts: 'Scripts', IRC: 'IRC', Discord: 'Discord' };

let fields = [];
const inputs = new Map(); // id -> {field, read()}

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

const idOf = (id) => 'set-' + String(id).replace(/[^A-Za-z0-9]/g, '-');

function ranksInput(f, cell) {
  const box = el('div', undefined, 'ranks');
  const value = f.value && typeof f.value === 'object' ? f.value : {};
  const boxes = [];
  for (const c of f.commands || []) {
    const input = el('input', { type: 'number', inputmode: 'numeric', placeholder: String(c.default ?? ''), 'aria-label': c.word });
    input.value = value[c.word] !== undefined ? String(value[c.word]) : '';
    const label = el('label');
    label.append(el('span', c.word), input);
    box.appendChild(label);
    boxes.push([c.word, input]);
  }
  cell.appendChild(box);
  return {
    read: () => Object.fromEntries(boxes.filter(([, i]) => i.value !== '').map(([w, i]) => [w, Number(i.value)])),
    first: boxes.length ? boxes[0][1] : null,
  };
}

function plainInput(f, cell) {
  let input;
  if (f.type === 'bool') {
    input = el('input', { type: 'checkbox' });
    input.checked = f.value === true;
  } else if (f.type === 'number') {
    // No min or max on the input: the browser would refuse to send, and
    // the server's reason is the one to show.
    input = el('input', { type: 'number', inputmode: 'numeric' });
    input.value = String(f.value ?? '');
  } else {
    input = el('input', { type: 'text', autocomplete: 'off' });
    if (f.type === 'char') input.maxLength = 1;
    input.value = String(f.value ?? '');
  }
  input.id = idOf(f.id);
  cell.appendChild(input);
  return {
    read: () => (f.type === 'bool' ? input.checked : f.type === 'number' ? (input.value === '' ? '' : Number(input.value)) : input.value),
    first: input,
  };
}

function render() {
  inputs.clear();
  const area = $('settings-fields');
  area.replaceChildren();
  const sections = new Map();
  for (const f of fields) {
    const name = SECTIONS[f.section] || f.section || '';
    if (!sections.has(name)) {
      const fs = el('fieldset');
      fs.appendChild(el('legend', name));
      sections.set(name, fs);
      area.appendChild(fs);
    }
    const [labelText, help] = LABELS[f.id] || [f.key || f.id];
    const row = el('div', undefined, 'setting');
    row.dataset.id = f.id;
    const cell = el('div');
    const input = f.type === 'ranks' ? ranksInput(f, cell) : plainInput(f, cell);
    inputs.set(f.id, { field: f, ...input });
    const label = el('label', { text: labelText });
    if (input.first && input.first.id) label.htmlFor = input.first.id;
    if (f.applies === 'next connection') cell.appendChild(el('div', 'applies at the next connection', 'next-connection'));
    if (f.applies === 'next start') cell.appendChild(el('div', 'applies when it starts next', 'next-connection'));
    if (f.available === false) {
      if (input.first) input.first.disabled = true;
      cell.appendChild(el('div', f.note || 'not available now', 'muted'));
    }
    row.append(label, cell);
    const hint = [help, f.saved === false ? 'not written to Config.ini' : '', f.type === 'number' && f.min !== undefined ? f.min + ' to ' + f.max : '']
      .filter(Boolean).join('; ');
    if (hint) row.appendChild(el('div', hint, 'help'));
    row.appendChild(el('div', { class: 'field-error', role: 'alert', id: idOf(f.id) + '-error' }));
    sections.get(name).appendChild(row);
  }
}

function fieldError(id, text) {
  const node = document.getElementById(idOf(id) + '-error');
  if (node) node.textContent = text || '';
  const row = document.querySelector(`.setting[data-id="${CSS.escape(id)}"]`);
  if (row) row.classList.toggle('refused', !!text);
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

async function save() {
  const values = {};
  for (const [id, { field, read }] of inputs) {
    fieldError(id, '');
    if (field.available === false) continue;
    const v = read();
    const was = field.type === 'ranks' ? (field.value || {}) : field.value;
    if (!same(v, was)) values[id] = v;
  }
  const out = $('settings-result');
  if (!Object.keys(values).length) { showResult(out, true, 'nothing changed'); return; }
  showResult(out, true, 'saving…');
  try {
    const r = await post('/api/settings', { values });
    if (Array.isArray(r.fields)) { fields = r.fields; render(); } else await loadSettings();
    const saved = r.saved || Object.keys(values);
    const later = Object.values(r.applied || {}).filter((a) => a !== 'now').length;
    showResult(out, true, 'saved ' + saved.length + (saved.length === 1 ? ' setting' : ' settings') +
      (later ? '; ' + later + ' apply later' : ''));
  } catch (e) {
    const refused = e instanceof ApiError && e.data.fields && typeof e.data.fields === 'object' ? e.data.fields : null;
    if (refused) {
      for (const [id, why] of Object.entries(refused)) fieldError(id, why);
      const first = inputs.get(Object.keys(refused)[0]);
      if (first && first.first) first.first.focus();
      showResult(out, false, 'nothing saved: ' + e.message);
    } else {
      showResult(out, false, e.message);
    }
  }
}
