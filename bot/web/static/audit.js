// The Audit page: the keeper's trail, newest first, paged and filtered by
// who, action, target and time; times relative with the exact one on hover,
// changes with their before and after values.
import { $, el, group, table, timeCell, showResult } from './dom.js';
import { get, query } from './api.js';

const PAGE = 50;
// What the keeper records, for the action field's suggestions.
const ACTIONS = ['kick', 'ban', 'unban', 'protect on', 'protect off', 'add', 'rem', 'ban-list', 'unban-list',
  'safeadd', 'safedel', 'padd', 'pdel', 'undo', 'set'];
let cursors = [];   // the "before" id of each page shown so far; [0] = newest
let last = null;

export function initAudit() {
  $('audit-filter').addEventListener('submit', (e) => { e.preventDefault(); cursors = []; loadAudit(); });
  $('a-clear').addEventListener('click', () => { $('audit-filter').reset(); cursors = []; loadAudit(); });
  $('a-older').addEventListener('click', () => {
    if (!last || last.next === null || last.next === undefined) return;
    cursors.push(last.next);
    loadAudit();
  });
  $('a-newer').addEventListener('click', () => { cursors.pop(); loadAudit(); });
}

function localToIso(value) {
  if (!value) return '';
  const t = new Date(value);
  return Number.isNaN(t.getTime()) ? '' : t.toISOString();
}

function filters() {
  return {
    actor: $('a-actor').value.trim(), action: $('a-action').value.trim(), target: $('a-target').value.trim(),
    from: localToIso($('a-since').value), to: localToIso($('a-until').value),
  };
}

// Before and after of a change, as the store keeps them (text or an object).
function valueText(v) {
  if (v === undefined || v === null || v === '') return '';
  if (typeof v === 'object') return Object.entries(v).map(([k, x]) => k + ' ' + x).join(', ');
  // Entries come in the export line format, values percent-encoded.
  return String(v).replace(/(=)([^ ]*)/g, (all, eq, value) => { try { return eq + decodeURIComponent(value); } catch (e) { return all; } });
}

function changeCell(a) {
  const before = valueText(a.before), after = valueText(a.after);
  if (!before && !after) return '';
  const g = group();
  if (before) g.append(el('del', before));
  if (before && after) g.append(' → ');
  if (after) g.append(el('ins', after));
  return g;
}

export async function loadAudit() {
  const before = cursors.length ? cursors[cursors.length - 1] : undefined;
  let r;
  try {
    r = await get('/api/keeper/audit' + query({ ...filters(), before, limit: PAGE }));
  } catch (e) {
    if (e.status === 409) { $('audit-off').hidden = false; return; }
    showResult($('audit-error'), false, e.message);
    return;
  }
  $('audit-off').hidden = r.enabled !== false;
  showResult($('audit-error'), true, '');
  last = { records: r.records || [], next: r.next };
  const cols = [{ label: 'When' }, { label: 'Who' }, { label: 'Action' }, { label: 'Target' }, { label: 'Change' },
    { label: 'Reason' }, { label: 'Result' }, { label: 'Channel' }];
  const rows = last.records.map((a) => [timeCell(a.at), a.actor || '', a.action, el('span', a.target || '', 'name'),
    changeCell(a), a.reason || '', a.result || '', a.channel || '']);
  $('audit-table').replaceChildren(table(cols, rows, 'k-audit'));
  if (!rows.length) $('audit-table').appendChild(el('p', 'No record matches.', 'muted'));
  $('a-newer').disabled = cursors.length === 0;
  $('a-older').disabled = last.next === null || last.next === undefined;
  $('a-page').textContent = rows.length ? 'page ' + (cursors.length + 1) : '';
  const actions = $('a-actions');
  if (!actions.childElementCount)
    for (const a of ACTIONS) actions.appendChild(el('option', { value: a }));
}
