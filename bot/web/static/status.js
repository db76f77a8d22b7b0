// The Status page: the robot's state, the personality switch (its answer
// beside it), and the clan and friends list when something keeps them.
import { $, el, badge, duration, table, showResult } from './dom.js';
import { get, post } from './api.js';
import { clientLabel } from './clients.js';

export function initStatus(refreshStatus) {
  $('personality-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const out = $('personality-result');
    showResult(out, true, '');
    const name = $('personality').value;
    try {
      await post('/api/personality', { name });
      showResult(out, true, 'switching to ' + name);
    } catch (e) { showResult(out, false, e.message); }
    refreshStatus();
  });
}

function reconnectText(r) {
  if (!r) return '';
  return (r.on ? 'on' : 'off') + (r.waiting ? (r.nextTryMs >= 0 ? ', next try in ' + Math.ceil(r.nextTryMs / 1000) + ' s'
    : ', waiting for the next try') : r.armed ? ', armed' : '');
}

export function showStatus(s) {
  const body = $('status-table').tBodies[0];
  body.replaceChildren();
  const q = s.quota || {};
  const users = s.users || [];
  const rows = [
    ['Connection', s.loggedOn ? 'logged on' : 'offline'],
    ['Server', s.server], ['Account', s.account], ['Client', s.client], ['Channel', s.channel],
    ['Users in channel', users.length], ['Operators', s.operators ?? users.filter((u) => u.op).length],
    ['Queue', s.queueLength + ' lines waiting'],
    ['Server quota', q.load + ' of ' + q.refuseAt + ' (disconnects at ' + q.disconnectAt + ')'],
    ['Reconnect', reconnectText(s.reconnect)],
    ['Uptime', duration(s.uptimeSeconds || 0)], ['Lines said today', s.linesSaidToday],
    ['Personality', s.personality], ['Web watchers', s.watchers], ['Version', s.version || ''],
  ];
  for (const [k, v] of rows) {
    const tr = el('tr');
    tr.append(el('th', k), el('td', v ?? ''));
    body.appendChild(tr);
  }
  const select = $('personality');
  if (document.activeElement !== select) {
    select.replaceChildren();
    for (const p of s.personalities || []) {
      const o = el('option', p);
      o.value = p;
      o.selected = p === s.personality;
      select.appendChild(o);
    }
  }
}

const RANKS = ['Initiate', 'Peon', 'Grunt', 'Shaman', 'Chieftain'];
const rankName = (r) => (typeof r === 'number' ? RANKS[r] : r) || String(r ?? '');

// GET /api/community: {running, clan: {...}, friends: [...]}.
export async function loadCommunity() {
  let c;
  try { c = await get('/api/community'); } catch (e) {
    $('clan').replaceChildren(el('p', e.message, 'error'));
    $('friends').replaceChildren();
    return;
  }
  if (!c.running) {
    $('clan').replaceChildren(el('p', 'Not running: nothing keeps the clan and the friends list yet.', 'note'));
    $('friends').replaceChildren();
    return;
  }
  const clan = c.clan || {};
  if (!clan.inClan) {
    $('clan').replaceChildren(el('p', 'The robot is in no clan.', 'muted'));
  } else {
    const head = el('p');
    head.append(el('span', clan.name || '', 'name'), ' ', badge(clan.tag || ''), ' ',
      el('span', 'the robot is ' + rankName(clan.robotRank), 'muted'));
    const motd = clan.motd ? el('p', 'Message of the day: ' + clan.motd) : null;
    const members = (clan.members || []).slice().sort((a, b) => (b.online - a.online) || String(a.name).localeCompare(b.name));
    const t = table([{ label: 'Member' }, { label: 'Rank' }, { label: 'State' }, { label: 'Where' }],
      members.map((m) => [el('span', m.name, 'name'), rankName(m.rank),
        m.invited ? badge('invited') : badge(m.online ? 'online' : 'offline', m.online ? 'up' : ''), m.location || '']),
      'clan-members');
    const invited = members.filter((m) => m.invited).length;
    head.append(' ', el('span', `${members.length - invited} members` + (invited ? `, ${invited} invited` : ''), 'muted'));
    $('clan').replaceChildren(...[head, motd, t].filter(Boolean));
  }
  const friends = c.friends || [];
  $('friends').replaceChildren(friends.length
    ? table([{ label: 'Friend' }, { label: 'State' }, { label: 'Where' }, { label: 'Client' }],
      friends.map((f) => [el('span', f.name, 'name'), badge(f.online ? 'online' : 'offline', f.online ? 'up' : ''),
        f.location || '', f.product ? clientLabel(f.product) : '']), 'friends-table')
    : el('p', 'No friends listed.', 'muted'));
}
