// The web console's pages: sign-in, the page tabs (kept in the address's
// #fragment, so a reload stays on its page), the live feed over the
// WebSocket, and the status refresh. Each page is a module of its own.
import { $, refreshTimes, showResult } from './dom.js';
import { get, post, setCsrf, signedIn, whenSignedOut } from './api.js';
import { initConsole, consoleHistory, addLines, consoleShown, showLink } from './console.js';
import { initChannel, setRoster, rosterDelta, setKeeper } from './channel.js';
import { actionAnswered } from './actions.js';
import { initStatus, showStatus, loadCommunity } from './status.js';
import { initLists, loadLists, setShared } from './lists.js';
import { initAudit, loadAudit } from './audit.js';
import { initSettings, loadSettings } from './settings.js';
import { loadActivity } from './activity.js';
import { loadFleet } from './fleet.js';
import { loadBridges } from './bridges.js';
import { initScripts, loadScripts } from './scripts.js';

const PAGES = ['console', 'channel', 'users', 'audit', 'activity', 'settings', 'status', 'fleet', 'bridges', 'scripts'];
const LOADERS = {
  users: loadLists, audit: loadAudit, settings: loadSettings, activity: loadActivity,
  fleet: loadFleet, bridges: loadBridges, scripts: loadScripts,
  status: () => { refreshStatus(); loadCommunity(); },
  channel: () => refreshStatus(),
  console: () => consoleShown(),
};
// Pages whose contents move while shown are read again now and then.
const REFRESH = { fleet: 10000, bridges: 5000, status: 10000, activity: 60000 };

let live = null;
let statusTimer = null;
let pageTimer = null;
let page = 'console';
let liveRoster = false; // the live feed sends the roster: no need to take it from the status

function show(name) {
  if (!PAGES.includes(name)) name = 'console';
  page = name;
  for (const p of document.querySelectorAll('.page')) p.hidden = p.id !== name + '-page';
  for (const b of document.querySelectorAll('#tabs button[data-page]')) {
    b.classList.toggle('on', b.dataset.page === name);
    if (b.dataset.page === name) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
  }
  $('tabs').classList.remove('open');
  $('menu').setAttribute('aria-expanded', 'false');
  $('menu').textContent = 'Menu: ' + document.querySelector(`#tabs button[data-page="${name}"]`).textContent;
  if (location.hash !== '#' + name) history.replaceState(null, '', '#' + name);
  if (LOADERS[name]) LOADERS[name]();
  if (pageTimer) clearInterval(pageTimer);
  pageTimer = REFRESH[name] ? setInterval(() => { if (page === name && LOADERS[name]) LOADERS[name](); }, REFRESH[name]) : null;
}

function showSignIn() {
  setCsrf('');
  if (live) { live.onclose = null; live.close(); live = null; }
  if (statusTimer) { clearInterval(statusTimer); statusTimer = null; }
  if (pageTimer) { clearInterval(pageTimer); pageTimer = null; }
  $('tabs').hidden = true;
  $('menu').hidden = true;
  for (const p of document.querySelectorAll('.page')) p.hidden = p.id !== 'signin-page';
}

function startSession(token) {
  setCsrf(token);
  $('tabs').hidden = false;
  $('menu').hidden = false;
  show(location.hash.slice(1) || 'console');
  openLive();
  refreshStatus();
  statusTimer = setInterval(refreshStatus, 2000);
}

async function refreshStatus() {
  let s;
  try { s = await get('/api/status'); } catch (e) { return; }
  showLink(s);
  showStatus(s);
  setKeeper(s.keeper, s.loggedOn ? s.account : '');
  setShared(s.fleet);
  if (!liveRoster || !s.loggedOn) setRoster(s.users, s.loggedOn ? s.channel : '', s.keeper);
}

// The live feed: console lines, and the roster's changes when the robot
// sends them.
function onLive(message) {
  switch (message.type) {
    case 'history': consoleHistory(message.lines || []); break;
    case 'lines': addLines(message.lines || [], message.skipped); break;
    case 'roster':
      liveRoster = true;
      if (message.full) setRoster(message.users, message.channel, message.keeper);
      else rosterDelta(message.set, message.gone, message.channel);
      break;
    case 'action': actionAnswered(message); break;
    case 'link': refreshStatus(); break;
    default: break; // newer kinds are for newer pages
  }
}

function openLive() {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  live = new WebSocket(scheme + location.host + '/api/live');
  live.onmessage = (event) => {
    let message;
    try { message = JSON.parse(event.data); } catch (e) { return; }
    onLive(message);
  };
  live.onclose = () => {
    live = null;
    liveRoster = false;
    if (signedIn()) setTimeout(() => { if (signedIn() && !live) openLive(); }, 2000);
  };
}

document.addEventListener('DOMContentLoaded', async () => {
  whenSignedOut(showSignIn);
  $('signin').addEventListener('submit', async (event) => {
    event.preventDefault();
    showResult($('signin-error'), false, '');
    try {
      const r = await post('/api/signin', { token: $('token').value.trim() });
      $('token').value = '';
      startSession(r.csrf);
    } catch (e) { showResult($('signin-error'), false, e.message); }
  });
  $('signout').addEventListener('click', async () => {
    try { await post('/api/signout'); } catch (e) { /* signed out anyway */ }
    showSignIn();
  });
  for (const b of document.querySelectorAll('#tabs button[data-page]')) b.addEventListener('click', () => show(b.dataset.page));
  $('menu').addEventListener('click', () => {
    const open = $('tabs').classList.toggle('open');
    $('menu').setAttribute('aria-expanded', String(open));
  });
  window.addEventListener('hashchange', () => { if (signedIn()) show(location.hash.slice(1)); });
  initConsole(refreshStatus);
  initChannel();
  initStatus(refreshStatus);
  initLists();
  initAudit();
  initSettings();
  initScripts();
  setInterval(() => refreshTimes(), 30000);
  try { const s = await get('/api/session'); startSession(s.csrf); } catch (e) { showSignIn(); }
});
