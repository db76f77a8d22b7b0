// The Channel page: the roster, one card per user with what the server
// and the keeper know of them, and the keeper's actions beside each. Cards
// are kept by the roster's key and updated in place, so an open form or an answer
// survives the live updates.
import { $, el, button, badge, duration, showResult, matches, confirmHere } from './dom.js';
import { get, keeperCall, query } from './api.js';
import { awaitServer } from './actions.js';
import { clientLabel, productName } from './clients.js';
import { flagWords } from './flags.js';

const MOST_CARDS = 300;    // a bigger channel is searched, not scrolled
const roster = new Map(); // key -> user, in the order they came
let channel = '';
let keeperOn = false;
let self = '';             // the robot's own name: no kick or ban on its own card
const cards = new Map();   // key -> li, for the users shown

export function initChannel() {
  $('roster-search').addEventListener('input', render);
  // "How long here" moves on between updates.
  setInterval(() => { if (!$('channel-page').hidden) updateTimes(); }, 5000);
}

const keyOf = (u) => String(u.key || u.name || '').toLowerCase();

// The whole roster: from /api/status or a full live message.
export function setRoster(list, channelName, keeper) {
  roster.clear();
  const now = Date.now();
  for (const u of Array.isArray(list) ? list : []) {
    if (!u || typeof u.name !== 'string') continue;
    u.seenAt = now;
    roster.set(keyOf(u), u);
  }
  if (channelName !== undefined) channel = channelName || '';
  if (keeper !== undefined) keeperOn = !!keeper;
  render();
}

// A live change: users that came or changed (by key), keys that left. Only
// their cards are touched, so a busy channel costs little per update.
export function rosterDelta(set, gone, channelName) {
  if (channelName !== undefined && (channelName || '') !== channel) {
    channel = channelName || '';
    $('roster-channel').textContent = channel;
    $('roster-off').hidden = !!channel;
  }
  for (const k of gone || []) {
    const key = String(k).toLowerCase();
    roster.delete(key);
    const li = cards.get(key);
    if (li) retire(key, li);
  }
  const now = Date.now();
  const q = $('roster-search').value.trim();
  const list = $('roster');
  for (const u of set || []) {
    if (!u || typeof u.name !== 'string') continue;
    u.seenAt = now;
    const key = keyOf(u);
    roster.set(key, u);
    let li = cards.get(key);
    if (li) { fill(li, u); continue; }
    if (cards.size >= MOST_CARDS || !wanted(u, q)) continue;
    dropLingering(key);
    li = card(u);
    cards.set(key, li);
    fill(li, u);
    list.appendChild(li);
  }
  showCount(q);
}

// Whether the keeper runs (the actions need it) and who the robot is, from the status.
export function setKeeper(on, account) {
  const me = String(account || '').toLowerCase();
  if (keeperOn === !!on && self === me) return;
  keeperOn = !!on;
  self = me;
  render();
}

function hereSeconds(u) {
  if (typeof u.hereSeconds !== 'number') return null;
  return u.hereSeconds + (Date.now() - (u.seenAt || Date.now())) / 1000;
}

function hereText(u) {
  const s = hereSeconds(u);
  if (s === null) return '';
  // Already there when the robot came: at least that long.
  return (u.beforeRobot ? 'here over ' : 'here ') + duration(s);
}

function words(u) {
  const all = Array.isArray(u.flagWords) ? u.flagWords : flagWords(u.flags || 0);
  // Squelched is the robot's own ignore: the "ignored" mark says it.
  return Array.isArray(u.marks) && u.marks.includes('ignored') ? all.filter((w) => w !== 'squelched') : all;
}

const marks = (u) => (Array.isArray(u.marks) ? u.marks : []);

function wanted(u, q) {
  return matches(q, u.name, u.productName || productName(u.product), words(u).join(' '), marks(u).join(' '));
}

function showCount(q) {
  const total = roster.size;
  let text = '';
  if (total && (q || cards.size < total)) text = '(' + cards.size + ' of ' + total + (cards.size >= MOST_CARDS ? '; search to find the others' : '') + ')';
  else if (total) text = '(' + total + ')';
  $('roster-count').textContent = text;
}

function render() {
  $('roster-channel').textContent = channel;
  $('roster-off').hidden = !!channel;
  const q = $('roster-search').value.trim();
  const list = $('roster');
  const keep = new Set();
  let before = list.firstElementChild;
  for (const [key, u] of roster) {
    if (keep.size >= MOST_CARDS) break;
    if (!wanted(u, q)) continue;
    keep.add(key);
    let li = cards.get(key);
    if (!li) { dropLingering(key); li = card(u); cards.set(key, li); }
    fill(li, u);
    if (li !== before) list.insertBefore(li, before);
    else before = before.nextElementSibling;
  }
  for (const [key, li] of cards) if (!keep.has(key)) retire(key, li, roster.has(key));
  showCount(q);
}

// A card leaves the roster. One whose action was just answered (a kick, a
// ban) stays a while, greyed, so its answer is read where it was asked for.
const LINGER_MS = 20000;
function retire(key, li, stillHere = false) {
  cards.delete(key);
  const answered = li.querySelector('.result').textContent !== '';
  if (stillHere || !answered) { li.remove(); return; }
  li.classList.add('gone');
  li.querySelector('.here').textContent = 'left the channel';
  for (const b of li.querySelectorAll('.acts button, .panel-area button')) b.disabled = true;
  li.querySelector('.panel-area').replaceChildren();
  setTimeout(() => { if (!cards.has(key) || cards.get(key) !== li) li.remove(); }, LINGER_MS);
}

function dropLingering(key) {
  for (const li of $('roster').querySelectorAll('li.gone')) if (li.dataset.key === key) li.remove();
}

function updateTimes() {
  for (const [key, li] of cards) {
    const u = roster.get(key);
    if (u) li.querySelector('.here').textContent = hereText(u);
  }
}

function card(u) {
  const li = el('li');
  li.dataset.name = u.name;
  li.dataset.key = keyOf(u);
  const who = el('div', undefined, 'who');
  who.append(el('span', u.name, 'name'), el('span', undefined, 'badges'));
  const facts = el('div', undefined, 'facts');
  facts.append(el('span', undefined, 'clientcell'), el('span', undefined, 'ping'), el('span', undefined, 'here'));
  const acts = el('div', undefined, 'acts');
  const result = el('p', { class: 'result', role: 'status' });
  const panel = el('div', undefined, 'panel-area');
  li.append(who, facts, acts, panel, result);
  li.user = u;
  const act = (label, handler, cls) => acts.appendChild(button(label, () => handler(li), 'small' + (cls ? ' ' + cls : '')));
  act('Whois', whois);
  act('Kick', kickForm);
  act('Ban', banForm, 'danger');
  act('Rank', rankForm);
  act('Ignore', ignore);
  return li;
}

function fill(li, u) {
  li.user = u;
  li.classList.toggle('self', !!self && u.name.toLowerCase() === self);
  const badges = li.querySelector('.badges');
  badges.replaceChildren();
  for (const w of words(u)) badges.appendChild(badge(w, w));
  if (u.master) badges.appendChild(badge('master', 'rank'));
  else if (typeof u.rank === 'number' && u.rank > 0) badges.appendChild(badge('rank ' + u.rank, 'rank'));
  for (const m of marks(u)) badges.appendChild(badge(m, m));
  const client = li.querySelector('.clientcell');
  if (client.dataset.product !== (u.product || '')) {
    client.replaceChildren(clientLabel(u.product, u.productName));
    client.dataset.product = u.product || '';
  }
  li.querySelector('.ping').textContent = typeof u.ping === 'number' ? 'ping ' + (u.ping === 0xffffffff || u.ping < 0 ? 'none' : u.ping + ' ms') : '';
  li.querySelector('.here').textContent = hereText(u);
  const ignoreButton = [...li.querySelectorAll('.acts button')].find((b) => /ignore/i.test(b.textContent));
  if (ignoreButton) ignoreButton.textContent = marks(u).includes('ignored') ? 'Unignore' : 'Ignore';
  for (const b of li.querySelectorAll('.acts button')) b.disabled = !keeperOn && b.textContent !== 'Ignore' && b.textContent !== 'Unignore';
  li.title = keeperOn ? '' : 'The channel keeper is off: whois, kick, ban and ranks need it.';
}

function resultOf(li) { return li.querySelector('.result'); }

async function run(li, path, body) {
  const out = resultOf(li);
  showResult(out, true, '…');
  const r = await keeperCall(path, body);
  showResult(out, r.ok, r.text);
  // Kicks and bans: the server's answer follows.
  if (r.ok && r.actions.length) awaitServer(r.actions, out, r.text);
  return r;
}

function openPanel(li, build) {
  const area = li.querySelector('.panel-area');
  const open = area.firstElementChild;
  const kind = build.name;
  area.replaceChildren();
  if (open && open.dataset.kind === kind) return null; // the same button closes it
  const panel = el('div', undefined, 'panel');
  panel.dataset.kind = kind;
  build(li, panel);
  area.appendChild(panel);
  const first = panel.querySelector('input, select');
  if (first) first.focus();
  return panel;
}

function closePanel(li) { li.querySelector('.panel-area').replaceChildren(); }

function whois(li) {
  run(li, '/api/keeper/whois', { name: li.user.name });
}

function ignore(li) {
  const on = !(marks(li.user).includes('ignored'));
  run(li, on ? '/api/keeper/ignore' : '/api/keeper/unignore', { name: li.user.name });
}

function kickForm(li) {
  openPanel(li, function kick(li, panel) {
    const reason = el('input', { placeholder: 'reason (optional)', 'aria-label': 'Reason', maxlength: 200 });
    const form = el('form');
    form.append(reason, el('button', { type: 'submit', text: 'Kick ' + li.user.name }), button('Cancel', () => closePanel(li)));
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const r = await run(li, '/api/keeper/kick', { name: li.user.name, reason: reason.value.trim() });
      if (r.ok) closePanel(li);
    });
    panel.appendChild(form);
  });
}

function banForm(li) {
  openPanel(li, function ban(li, panel) {
    const reason = el('input', { placeholder: 'reason (optional)', 'aria-label': 'Reason', maxlength: 200 });
    const length = el('select', { 'aria-label': 'How long' });
    for (const [v, t] of [['', 'for good'], ['30m', 'for 30 min'], ['2h', 'for 2 hours'], ['1d', 'for 1 day'], ['7d', 'for 7 days'], ['30d', 'for 30 days']])
      length.appendChild(el('option', { value: v, text: t }));
    const form = el('form');
    const go = el('button', { type: 'submit', text: 'Ban…', class: 'danger' });
    form.append(reason, length, go, button('Cancel', () => closePanel(li)));
    const confirm = el('div', undefined, 'confirm');
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      // A ban asks once more, naming who and for how long.
      const question = 'Ban ' + li.user.name + ' ' + length.options[length.selectedIndex].text +
        (reason.value.trim() ? ', reason "' + reason.value.trim() + '"' : '') + '?';
      if (!(await confirmHere(confirm, question, 'Yes, ban'))) return;
      const body = { name: li.user.name, reason: reason.value.trim() };
      if (length.value) body.duration = length.value;
      const r = await run(li, '/api/keeper/ban', body);
      if (r.ok) closePanel(li);
    });
    panel.append(form, confirm);
  });
}

// The user's own entry (every channel), for the rank form's flags.
async function entryOf(name) {
  try {
    const r = await get('/api/keeper/users' + query({ q: name, channel: '*', limit: 20 }));
    return (r.users || []).find((e) => e.name.toLowerCase() === name.toLowerCase()) || null;
  } catch (e) { return null; }
}

function rankForm(li) {
  const panel = openPanel(li, function rank(li, panel) {
    const u = li.user;
    const number = el('input', { type: 'number', min: 0, max: 200, value: u.rank > 0 && !u.master ? u.rank : 10, 'aria-label': 'Rank' });
    const letters = '';
    const box = (letter, text) => {
      const c = el('input', { type: 'checkbox' });
      c.checked = letters.includes(letter);
      c.dataset.letter = letter;
      const label = el('label');
      label.append(c, ' ' + text);
      return label;
    };
    const rankLabel = el('label', 'Rank ');
    rankLabel.appendChild(number);
    const form = el('form');
    form.append(rankLabel, box('S', 'safe'), box('D', 'may get ops'),
      el('button', { type: 'submit', text: 'Save rank' }), button('Cancel', () => closePanel(li)));
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      // The letters the form does not show (B) stay as the entry has them.
      const shown = [...form.querySelectorAll('input[type=checkbox]')];
      const kept = String(form.dataset.flags || '').toUpperCase().split('').filter((f) => !shown.some((c) => c.dataset.letter === f));
      const flags = kept.concat(shown.filter((c) => c.checked).map((c) => c.dataset.letter)).join('');
      const r = await run(li, '/api/keeper/add', { name: u.name, rank: Number(number.value), flags });
      if (r.ok) closePanel(li);
    });
    panel.appendChild(form);
  });
  if (!panel) return;
  entryOf(li.user.name).then((entry) => {
    const form = panel.querySelector('form');
    if (!entry || !form) return;
    form.dataset.flags = entry.flags || '';
    form.querySelector('input[type=number]').value = entry.rank;
    for (const c of form.querySelectorAll('input[type=checkbox]')) c.checked = String(entry.flags || '').toUpperCase().includes(c.dataset.letter);
  });
}
