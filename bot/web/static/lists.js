// The Users page: the keeper's lists (users with ranks, bans, the safe list,
// phrase bans, ignores) with add, change and remove, a search box, and seen
// as a search. Every change runs the keeper's own command; its answer is
// shown beside the form or the row where it was asked.
import { $, el, button, badge, group, table, timeCell, showResult, matches } from './dom.js';
import { get, keeperCall, query } from './api.js';
import { entryFlagWords } from './flags.js';

let lists = { users: [], phrases: [], ignores: [] };
let current = 'users';
let seen = null; // the last seen search's answer

export function initLists() {
  for (const b of document.querySelectorAll('#list-tabs button')) b.addEventListener('click', () => showList(b.dataset.list));
  $('list-search').addEventListener('input', render);

  $('user-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const flags = [['u-flag-s', 'S'], ['u-flag-b', 'B'], ['u-flag-d', 'D']].filter(([id]) => $(id).checked).map(([, f]) => f).join('');
    await change($('user-result'), '/api/keeper/add', {
      name: $('u-name').value.trim(), rank: Number($('u-rank').value), flags,
      channel: $('u-channel').value.trim(), expires: $('u-expires').value.trim(), reason: $('u-reason').value.trim(),
    }, () => $('user-form').reset());
  });
  $('ban-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const name = $('b-name').value.trim();
    // A ban asks first, naming who.
    if (!confirmBan(name, $('b-duration').value.trim())) return;
    await change($('ban-result'), '/api/keeper/ban',
      { name, reason: $('b-reason').value.trim(), duration: $('b-duration').value.trim() }, () => $('ban-form').reset());
  });
  $('safe-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    await change($('safe-result'), '/api/keeper/safeadd', { name: $('s-name').value.trim() }, () => $('safe-form').reset());
  });
  $('phrase-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    await change($('phrase-result'), '/api/keeper/padd', { phrase: $('p-phrase').value.trim() }, () => $('phrase-form').reset());
  });
  $('ignore-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    await change($('ignore-result'), '/api/keeper/ignore', { name: $('i-name').value.trim() }, () => $('ignore-form').reset());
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

// Confirmation through a dialog of the page's own would need a modal; the
// browser's confirm() is plain, modal and works on a phone.
function confirmBan(name, length) {
  return window.confirm('Ban ' + name + (length ? ' for ' + length : '') + '?');
}

function showList(which) {
  current = which;
  for (const b of document.querySelectorAll('#list-tabs button')) b.classList.toggle('on', b.dataset.list === which);
  for (const d of document.querySelectorAll('#users-page .list')) d.hidden = d.id !== 'list-' + which;
  $('list-search').hidden = which === 'seen';
  render();
}

async function change(out, path, body, done) {
  showResult(out, true, '…');
  const r = await keeperCall(path, body);
  showResult(out, r.ok, r.text);
  if (r.ok && done) done();
  await loadLists();
  return r;
}

export async function loadLists() {
  let k;
  try { k = await get('/api/keeper'); } catch (e) { showResult($('user-result'), false, e.message); return; }
  $('keeper-off').hidden = !!k.enabled;
  $('keeper-on').hidden = !k.enabled;
  if (!k.enabled) return;
  lists = { users: k.users || [], phrases: k.phrases || [], ignores: k.ignores || [] };
  render();
}

const has = (u, letter) => String(u.flags || '').toUpperCase().includes(letter);

// The answer to a row's action outlives the reload of the list it causes.
const rowAnswers = new Map(); // list:name -> {ok, text}

function rowResult(key) {
  const out = el('span', { class: 'result', role: 'status' });
  const last = rowAnswers.get(key);
  if (last) showResult(out, last.ok, last.text);
  return out;
}

function rowAction(key, label, path, body) {
  const out = rowResult(key);
  const b = button(label, async () => {
    showResult(out, true, '…');
    const r = await keeperCall(path, body);
    rowAnswers.set(key, r);
    showResult(out, r.ok, r.text);
    // A removed row goes with the reload: its answer stays above the list.
    showResult($('list-answer'), r.ok, label + ' ' + key.slice(key.indexOf(':') + 1).replace(/@$/, '') + ': ' + r.text);
    loadLists();
  }, 'small');
  return [b, out];
}

function actions(...buttons) {
  const span = el('span');
  span.append(...buttons);
  return span;
}

function render() {
  const q = $('list-search').value.trim();
  const area = $('list-table');
  const hit = (...texts) => matches(q, ...texts);
  if (current === 'users' || current === 'bans' || current === 'safe') {
    const rows = lists.users.filter((u) => (current === 'users' || has(u, current === 'bans' ? 'B' : 'S')) &&
      hit(u.name, u.reason, u.channel, u.changedBy, u.rank));
    const cols = [{ label: 'Name' }, { label: 'Rank', cls: 'num' }, { label: 'Flags' }, { label: 'Channel' },
      { label: 'Expires' }, { label: 'Reason' }, { label: 'Changed' }, { label: '', cls: 'actions' }];
    area.replaceChildren(table(cols, rows.map((u) => entryRow(u)), 'k-' + current));
    if (!rows.length) area.appendChild(el('p', q ? 'Nothing matches.' : 'The list is empty.', 'muted'));
  } else if (current === 'phrases') {
    const rows = lists.phrases.filter((p) => hit(p.phrase, p.addedBy, p.channel));
    area.replaceChildren(table([{ label: 'Phrase' }, { label: 'By' }, { label: 'Added' }, { label: 'Channel' }, { label: '', cls: 'actions' }],
      rows.map((p) => [el('span', p.phrase), p.addedBy, timeCell(p.addedAt), p.channel || 'every channel',
        actions(...rowAction('phrases:' + p.phrase, 'Remove', '/api/keeper/pdel', { phrase: p.phrase }))]), 'k-phrases'));
    if (!rows.length) area.appendChild(el('p', q ? 'Nothing matches.' : 'No phrase is banned.', 'muted'));
  } else if (current === 'ignores') {
    const rows = lists.ignores.filter((i) => hit(typeof i === 'string' ? i : i.name));
    area.replaceChildren(table([{ label: 'Name' }, { label: '', cls: 'actions' }], rows.map((i) => {
      const name = typeof i === 'string' ? i : i.name;
      return [el('span', name, 'name'), actions(...rowAction('ignores:' + name, 'Unignore', '/api/keeper/unignore', { name }))];
    }), 'k-ignores'));
    if (!rows.length) area.appendChild(el('p', q ? 'Nothing matches.' : 'Nobody is ignored.', 'muted'));
  } else if (current === 'seen') {
    const found = (seen && seen.seen) || [];
    area.replaceChildren(found.length ? table([{ label: 'Name' }, { label: 'Joined' }, { label: 'Left' }, { label: 'Last line' },
      { label: 'Said' }, { label: 'Where' }],
    found.map((s) => [el('span', s.name, 'name'), timeCell(s.lastJoin), timeCell(s.lastLeave), el('span', s.lastLine || ''),
      timeCell(s.lastLineAt), [s.channel, s.robot].filter(Boolean).join(' · ')]), 'k-seen') : el('span'));
  }
}

function entryRow(u) {
  const flags = group(...entryFlagWords(u.flags).map((w) => badge(w, w === 'banned' ? 'banned' : w === 'safe' ? 'safe' : '')));
  const edit = button('Change', () => {
    showList('users');
    $('u-name').value = u.name;
    $('u-rank').value = u.rank;
    $('u-flag-s').checked = has(u, 'S');
    $('u-flag-b').checked = has(u, 'B');
    $('u-flag-d').checked = has(u, 'D');
    $('u-channel').value = u.channel || '';
    $('u-expires').value = '';
    $('u-reason').value = u.reason || '';
    showResult($('user-result'), true, 'changing ' + u.name + (u.expires ? ' (expires ' + u.expires + ')' : ''));
    $('u-rank').focus();
  }, 'small');
  const removePath = current === 'bans' ? '/api/keeper/unban' : current === 'safe' ? '/api/keeper/safedel' : '/api/keeper/remove';
  const removeText = current === 'bans' ? 'Unban' : current === 'safe' ? 'Not safe' : 'Remove';
  const [remove, out] = rowAction(current + ':' + u.name + '@' + (u.channel || ''), removeText, removePath,
    { name: u.name, channel: u.channel || '' });
  const changed = group(u.changedBy || '', u.changedBy ? ' ' : '', timeCell(u.changedAt, ''));
  return [el('span', u.name, 'name'), String(u.rank), flags, u.channel || 'every channel', timeCell(u.expires),
    el('span', u.reason || ''), changed, actions(edit, remove, out)];
}
