// The Users page: the keeper's lists (users with ranks, bans, the safe list,
// phrase bans, ignores) with add, change and remove, a search box, and seen
// as a search. Every change runs the keeper's own command; its answer is
// shown beside the form or the row where it was asked.
import { $, el, button, badge, group, table, timeCell, showResult, matches, confirmHere } from './dom.js';
import { get, keeperCall, query } from './api.js';
import { awaitServer } from './actions.js';
import { entryFlagWords } from './flags.js';

const LIMIT = 500;
let current = 'users';
let shown = { users: [], total: 0, phrases: [], ignores: [] };
let seen = null;       // the last seen search's answer
let searchTimer = null;
let shared = false;

export function initLists() {
  for (const b of document.querySelectorAll('#list-tabs button')) b.addEventListener('click', () => showList(b.dataset.list));
  // The search runs on the server (masks too), a moment after typing stops.
  $('list-search').addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(loadLists, 250);
  });

  $('user-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const flags = [['u-flag-s', 'S'], ['u-flag-b', 'B'], ['u-flag-d', 'D']].filter(([id]) => $(id).checked).map(([, f]) => f).join('');
    const body = { name: $('u-name').value.trim(), rank: Number($('u-rank').value), flags, channel: $('u-channel').value.trim() };
    // Empty keeps an entry's expiry (a new one gets none); "never" clears it.
    const until = $('u-duration').value.trim();
    if (until) body.duration = /^never$/i.test(until) ? '' : until;
    await change('user-form', 'user-result', '/api/keeper/add', body);
  });
  $('ban-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const name = $('b-name').value.trim();
    const body = { name, reason: $('b-reason').value.trim() };
    if ($('b-duration').value.trim()) body.duration = $('b-duration').value.trim();
    // A ban asks first, naming who and for how long.
    const question = 'Ban ' + name + (body.duration ? ' for ' + body.duration : ' for good') + (body.reason ? ', reason "' + body.reason + '"' : '') + '?';
    if (!(await confirmHere($('ban-confirm'), question, 'Yes, ban'))) return;
    await change('ban-form', 'ban-result', '/api/keeper/ban', body);
  });
  $('safe-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    await change('safe-form', 'safe-result', '/api/keeper/safe-add', { name: $('s-name').value.trim() });
  });
  $('phrase-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    await change('phrase-form', 'phrase-result', '/api/keeper/phrase-add', { phrase: $('p-phrase').value.trim() });
  });
  $('ignore-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    await change('ignore-form', 'ignore-result', '/api/keeper/ignore', { name: $('i-name').value.trim() });
  });
  $('seen-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const q = $('seen-query').value.trim();
    showResult($('seen-result'), true, '…');
    try {
      seen = await get('/api/keeper/seen' + query({ q }));
      const n = (seen.seen || []).length;
      showResult($('seen-result'), n > 0, n ? n + (n === 1 ? ' user' : ' users') + ' seen' : 'nobody seen as ' + q);
    } catch (err) {
      seen = null;
      showResult($('seen-result'), false, err.message);
    }
    render();
  });
}

// The fleet shares the lists when the store is a shared server.
export function setShared(on) {
  shared = !!on;
  $('list-shared').hidden = !shared || current === 'ignores' || current === 'seen';
}

function showList(which) {
  current = which;
  for (const b of document.querySelectorAll('#list-tabs button')) b.classList.toggle('on', b.dataset.list === which);
  for (const d of document.querySelectorAll('#users-page .list')) d.hidden = d.id !== 'list-' + which;
  $('list-search').hidden = which === 'seen';
  $('list-count').hidden = which === 'seen';
  setShared(shared);
  loadLists();
}

// A change from one of the forms: the answer beside it, the field it names
// marked, the form emptied when it was done.
async function change(formId, resultId, path, body) {
  const form = $(formId), out = $(resultId);
  for (const f of form.querySelectorAll('[aria-invalid]')) f.removeAttribute('aria-invalid');
  showResult(out, true, '…');
  const r = await keeperCall(path, body);
  showResult(out, r.ok, r.text);
  if (r.ok) {
    form.reset();
    if (r.actions.length) awaitServer(r.actions, out, r.text);
  } else if (r.field) {
    const field = form.querySelector(`[data-field="${r.field}"]`);
    if (field) { field.setAttribute('aria-invalid', 'true'); field.focus(); }
  }
  await loadLists();
  return r;
}

export async function loadLists() {
  const q = $('list-search').value.trim();
  try {
    if (current === 'users' || current === 'bans' || current === 'safe') {
      const flag = current === 'bans' ? 'B' : current === 'safe' ? 'S' : '';
      const r = await get('/api/keeper/users' + query({ q, flag, limit: LIMIT }));
      shown.users = r.users || [];
      shown.total = r.total ?? shown.users.length;
    } else if (current === 'phrases') {
      shown.phrases = (await get('/api/keeper/phrases' + query({ q }))).phrases || [];
    } else if (current === 'ignores') {
      shown.ignores = (await get('/api/keeper/ignores')).users || [];
    }
  } catch (e) {
    if (e.status === 409) { $('keeper-off').hidden = false; $('keeper-on').hidden = true; return; }
    showResult($('list-answer'), false, e.message);
    return;
  }
  $('keeper-off').hidden = true;
  $('keeper-on').hidden = false;
  render();
}

const has = (u, letter) => String(u.flags || '').toUpperCase().includes(letter);

// The answer to a row's action outlives the reload of the list it causes.
const rowAnswers = new Map(); // list:name -> {ok, text}

function rowAction(key, label, path, body, what) {
  const out = el('span', { class: 'result', role: 'status' });
  const last = rowAnswers.get(key);
  if (last) showResult(out, last.ok, last.text);
  const b = button(label, async () => {
    showResult(out, true, '…');
    const r = await keeperCall(path, body);
    rowAnswers.set(key, r);
    showResult(out, r.ok, r.text);
    // A removed row goes with the reload: its answer stays above the list.
    showResult($('list-answer'), r.ok, label + ' ' + what + ': ' + r.text);
    if (r.ok && r.actions.length) awaitServer(r.actions, $('list-answer'), label + ' ' + what + ': ' + r.text);
    loadLists();
  }, 'small');
  return [b, out];
}

function actions(...nodes) {
  const span = el('span');
  span.append(...nodes);
  return span;
}

function count(n, total, word) {
  $('list-count').textContent = total > n ? n + ' of ' + total + ' ' + word : n + ' ' + word;
}

function render() {
  const q = $('list-search').value.trim();
  const area = $('list-table');
  const empty = (text) => area.appendChild(el('p', q ? 'Nothing matches.' : text, 'muted'));
  if (current === 'users' || current === 'bans' || current === 'safe') {
    const cols = [{ label: 'Name' }, { label: 'Rank', cls: 'num' }, { label: 'Flags' }, { label: 'Channel' },
      { label: 'Expires' }, { label: 'Reason' }, { label: 'Changed' }, { label: '', cls: 'actions' }];
    area.replaceChildren(table(cols, shown.users.map(entryRow), 'k-' + current));
    count(shown.users.length, shown.total, 'entries');
    if (!shown.users.length) empty('The list is empty.');
  } else if (current === 'phrases') {
    area.replaceChildren(table([{ label: 'Phrase' }, { label: 'By' }, { label: 'Added' }, { label: 'Channel' }, { label: '', cls: 'actions' }],
      shown.phrases.map((p) => [el('span', p.phrase), p.addedBy || '', timeCell(p.addedAt), p.channel || 'every channel',
        actions(...rowAction('phrases:' + p.phrase, 'Remove', '/api/keeper/phrase-remove', { phrase: p.phrase }, '"' + p.phrase + '"'))]), 'k-phrases'));
    count(shown.phrases.length, 0, 'phrases');
    if (!shown.phrases.length) empty('No phrase is banned.');
  } else if (current === 'ignores') {
    const rows = shown.ignores.filter((u) => matches(q, u.name));
    area.replaceChildren(table([{ label: 'Name' }, { label: '', cls: 'actions' }], rows.map((u) => [el('span', u.name, 'name'),
      actions(...rowAction('ignores:' + u.name, 'Unignore', '/api/keeper/unignore', { name: u.name }, u.name))]), 'k-ignores'));
    count(rows.length, 0, 'ignored here');
    if (!rows.length) empty('Nobody in the channel is ignored by the robot\'s account.');
  } else if (current === 'seen') {
    const found = (seen && seen.seen) || [];
    area.replaceChildren(found.length ? table([{ label: 'Name' }, { label: 'Joined' }, { label: 'Left' }, { label: 'Last line' },
      { label: 'Said' }, { label: 'Where' }],
    found.map((s) => [group(el('span', s.name, 'name'), s.here ? badge('here now', 'up') : null), timeCell(s.lastJoin), timeCell(s.lastLeave),
      s.lastLine || '', timeCell(s.lastLineAt), [s.channel, s.robot].filter(Boolean).join(' · ')]), 'k-seen') : el('span'));
  }
}

function entryRow(u) {
  const flags = group(...entryFlagWords(u.flags).map((w) => badge(w, w === 'banned' ? 'banned' : w === 'safe' ? 'safe' : '')),
    u.mask ? badge('mask') : null, u.expired ? badge('expired', 'down') : null);
  const edit = button('Change', () => {
    showList('users');
    $('u-name').value = u.name;
    $('u-rank').value = u.rank;
    $('u-flag-s').checked = has(u, 'S');
    $('u-flag-b').checked = has(u, 'B');
    $('u-flag-d').checked = has(u, 'D');
    $('u-channel').value = u.channel || '';
    $('u-duration').value = '';
    showResult($('user-result'), true, 'changing ' + u.name + (u.expires ? ' (expires ' + new Date(u.expires).toLocaleString() + '; "never" in For lifts that)' : ''));
    $('u-rank').focus();
  }, 'small');
  const where = u.name + (u.channel ? ' in ' + u.channel : '');
  const [path, label, body] = current === 'bans' ? ['/api/keeper/unban', 'Unban', { name: u.name }]
    : current === 'safe' ? ['/api/keeper/safe-remove', 'Not safe', { name: u.name }]
      : ['/api/keeper/remove', 'Remove', { name: u.name, channel: u.channel || '' }];
  const [remove, out] = rowAction(current + ':' + u.name + '@' + (u.channel || ''), label, path, body, where);
  const changed = group(el('span', u.changedBy || ''), u.changedBy ? ' ' : '', timeCell(u.changedAt, ''));
  return [el('span', u.name, 'name'), String(u.rank), flags, el('span', u.channel || 'every channel'), timeCell(u.expires),
    u.reason || '', changed, actions(edit, remove, out)];
}
