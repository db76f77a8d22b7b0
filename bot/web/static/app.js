// The web console's page. Everything a chatter chooses is put on the page
// with textContent, never as markup.
'use strict';

const MAX_LINES = 500;
let csrf = '';
let live = null;
let statusTimer = null;

const $ = (id) => document.getElementById(id);

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}

async function call(method, path, body) {
  const options = { method, headers: {}, credentials: 'same-origin' };
  if (method === 'POST') {
    options.headers['Content-Type'] = 'application/json';
    options.headers['X-CSRF-Token'] = csrf;
    options.body = JSON.stringify(body || {});
  }
  const response = await fetch(path, options);
  let data = {};
  try { data = await response.json(); } catch (e) { data = {}; }
  if (response.status === 401 && path !== '/api/signin') showSignIn();
  if (!response.ok) throw new Error(data.error || ('HTTP ' + response.status));
  return data;
}

function show(page) {
  for (const p of document.querySelectorAll('.page')) p.hidden = p.id !== page + '-page';
  for (const b of document.querySelectorAll('#tabs button[data-page]')) b.classList.toggle('on', b.dataset.page === page);
  if (page === 'keeper') loadKeeper();
  if (page === 'scripts') loadScripts();
  if (page === 'status') refreshStatus();
}

function showSignIn() {
  csrf = '';
  if (live) { live.onclose = null; live.close(); live = null; }
  if (statusTimer) { clearInterval(statusTimer); statusTimer = null; }
  $('tabs').hidden = true;
  show('signin');
}

function signedIn(token) {
  csrf = token;
  $('tabs').hidden = false;
  show('console');
  openLive();
  refreshStatus();
  statusTimer = setInterval(refreshStatus, 2000);
}

// The console: one div per line, one span per colour. A batch of lines is
// added at once, so a flood costs one layout per batch, not one per line.
function lineElement(line) {
  const div = el('div');
  div.dataset.n = line.n;
  for (const [color, text] of line.s) {
    const span = el('span', text);
    span.style.color = color;
    div.appendChild(span);
  }
  return div;
}

function addLines(lines) {
  const box = $('console');
  const atBottom = box.scrollHeight - box.scrollTop - box.clientHeight < 40;
  const batch = document.createDocumentFragment();
  for (const line of lines.slice(-MAX_LINES)) batch.appendChild(lineElement(line));
  box.appendChild(batch);
  let extra = box.childElementCount - MAX_LINES;
  while (extra-- > 0) box.firstElementChild.remove();
  if (atBottom) box.scrollTop = box.scrollHeight;
}

function openLive() {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  live = new WebSocket(scheme + location.host + '/api/live');
  live.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.type === 'history') $('console').replaceChildren();
    const lines = message.lines || [];
    if (message.skipped) lines.unshift({ n: 0, s: [['#ff8080', '[WEB] ' + message.skipped + ' lines skipped']] });
    addLines(lines);
  };
  live.onclose = () => {
    live = null;
    if (csrf) setTimeout(() => { if (csrf && !live) openLive(); }, 2000);
  };
}

function row(table, cells) {
  const tr = el('tr');
  for (const c of cells) {
    if (c instanceof Node) { const td = el('td'); td.appendChild(c); tr.appendChild(td); }
    else tr.appendChild(el('td', c));
  }
  table.tBodies[0].appendChild(tr);
}

function duration(seconds) {
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds / 3600) % 24;
  const m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  return (d ? d + 'd ' : '') + h + 'h ' + m + 'm ' + s + 's';
}

async function refreshStatus() {
  let s;
  try { s = await call('GET', '/api/status'); } catch (e) { return; }
  const state = $('state');
  state.textContent = s.loggedOn ? 'logged on' : (s.reconnect.waiting ? 'reconnecting' : 'offline');
  state.classList.toggle('on', s.loggedOn);
  $('where').textContent = s.loggedOn ? s.account + ' in ' + s.channel + ' on ' + s.server : '';

  const table = $('status-table');
  table.tBodies[0].replaceChildren();
  const q = s.quota;
  const rows = [
    ['Connection', s.loggedOn ? 'logged on' : 'offline'],
    ['Server', s.server], ['Account', s.account], ['Client', s.client], ['Channel', s.channel],
    ['Users in channel', s.users.length], ['Operators', s.users.filter((u) => u.op).length],
    ['Queue', s.queueLength + ' lines waiting'],
    ['Server quota', q.load + ' of ' + q.refuseAt + ' (disconnects at ' + q.disconnectAt + ')'],
    ['Reconnect', (s.reconnect.on ? 'on' : 'off') + (s.reconnect.waiting ? (s.reconnect.nextTryMs >= 0 ? ', next try in ' + Math.ceil(s.reconnect.nextTryMs / 1000) + ' s' : ', waiting for the next try') : s.reconnect.armed ? ', armed' : '')],
    ['Uptime', duration(s.uptimeSeconds)], ['Lines said today', s.linesSaidToday],
    ['Personality', s.personality], ['Web watchers', s.watchers],
  ];
  for (const [k, v] of rows) { const tr = el('tr'); tr.appendChild(el('th', k)); tr.appendChild(el('td', v)); table.tBodies[0].appendChild(tr); }

  const select = $('personality');
  if (document.activeElement !== select) {
    select.replaceChildren();
    for (const p of s.personalities) {
      const o = el('option', p); o.value = p; o.selected = p === s.personality; select.appendChild(o);
    }
  }
  $('channel-name').textContent = s.channel;
  const users = $('users');
  users.tBodies[0].replaceChildren();
  for (const u of s.users) row(users, [u.name, u.product, '0x' + u.flags.toString(16), u.op ? 'yes' : '']);
}

async function loadKeeper() {
  let k;
  try { k = await call('GET', '/api/keeper'); } catch (e) { $('keeper-error').textContent = e.message; return; }
  $('keeper-off').hidden = k.enabled;
  $('keeper-on').hidden = !k.enabled;
  if (!k.enabled) return;
  const users = $('k-users');
  users.tBodies[0].replaceChildren();
  for (const u of k.users) {
    const remove = el('button', 'Remove');
    remove.type = 'button';
    remove.addEventListener('click', () => keeperChange('/api/keeper/remove', { name: u.name }));
    row(users, [u.name, u.rank, u.flags, u.channel || 'all', u.reason, remove]);
  }
  const phrases = $('k-phrases');
  phrases.tBodies[0].replaceChildren();
  for (const p of k.phrases) row(phrases, [p.phrase, p.addedBy, p.channel || 'all']);
  const audit = $('k-audit');
  audit.tBodies[0].replaceChildren();
  for (const a of k.audit) row(audit, [a.at, a.actor, a.action, a.target, a.reason, a.result]);
}

async function keeperChange(path, body) {
  $('keeper-error').textContent = '';
  try { await call('POST', path, body); } catch (e) { $('keeper-error').textContent = e.message; }
  setTimeout(loadKeeper, 500);
}

async function loadScripts() {
  let s;
  try { s = await call('GET', '/api/scripts'); } catch (e) { $('scripts-error').textContent = e.message; return; }
  $('scripts-off').hidden = s.enabled;
  $('scripts-on').hidden = !s.enabled;
  if (!s.enabled) return;
  const list = $('s-list');
  list.tBodies[0].replaceChildren();
  for (const script of s.scripts) {
    const reload = el('button', 'Reload');
    reload.type = 'button';
    reload.addEventListener('click', () => scriptChange('/api/scripts/reload', script.name));
    const toggle = el('button', script.state === 'disabled' ? 'Enable' : 'Disable');
    toggle.type = 'button';
    toggle.addEventListener('click', () =>
      scriptChange(script.state === 'disabled' ? '/api/scripts/enable' : '/api/scripts/disable', script.name));
    row(list, [script.name, script.state, script.why, script.events, script.lastError, reload, toggle]);
  }
}

async function scriptChange(path, name) {
  $('scripts-error').textContent = '';
  try {
    const r = await call('POST', path, { name });
    $('scripts-error').textContent = r.result || '';
  } catch (e) { $('scripts-error').textContent = e.message; }
  loadScripts();
}

function action(id, path) {
  $(id).addEventListener('click', async () => {
    $('send-error').textContent = '';
    try { await call('POST', path); } catch (e) { $('send-error').textContent = e.message; }
    refreshStatus();
  });
}

document.addEventListener('DOMContentLoaded', async () => {
  $('signin').addEventListener('submit', async (event) => {
    event.preventDefault();
    $('signin-error').textContent = '';
    try {
      const r = await call('POST', '/api/signin', { token: $('token').value.trim() });
      $('token').value = '';
      signedIn(r.csrf);
    } catch (e) { $('signin-error').textContent = e.message; }
  });
  $('signout').addEventListener('click', async () => {
    try { await call('POST', '/api/signout'); } catch (e) { /* signed out anyway */ }
    showSignIn();
  });
  for (const b of document.querySelectorAll('#tabs button[data-page]')) b.addEventListener('click', () => show(b.dataset.page));
  action('connect', '/api/connect');
  action('disconnect', '/api/disconnect');
  action('reload', '/api/reload');
  action('clear-queue', '/api/clear-queue');
  // The send box: Enter sends (the form's submit), Ctrl+Enter does not.
  $('line').addEventListener('keydown', (event) => { if (event.key === 'Enter' && event.ctrlKey) event.preventDefault(); });
  $('sendbox').addEventListener('submit', async (event) => {
    event.preventDefault();
    const text = $('line').value;
    if (!text) return;
    $('send-error').textContent = '';
    try { await call('POST', '/api/send', { text }); $('line').value = ''; } catch (e) { $('send-error').textContent = e.message; }
  });
  $('personality-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    try { await call('POST', '/api/personality', { name: $('personality').value }); } catch (e) { $('send-error').textContent = e.message; }
    refreshStatus();
  });
  $('scripts-reload-all').addEventListener('click', () => scriptChange('/api/scripts/reload', 'all'));
  $('keeper-add').addEventListener('submit', (event) => {
    event.preventDefault();
    keeperChange('/api/keeper/add', { name: $('k-name').value.trim(), rank: Number($('k-rank').value), flags: $('k-flags').value.trim() });
  });
  try { const s = await call('GET', '/api/session'); signedIn(s.csrf); } catch (e) { showSignIn(); }
});
