// The Fleet page (a keeper store on PostgreSQL): every robot of the store
// with its state, and the lists the fleet shares. Each robot is operated
// through its own console; nothing here controls another.
import { $, el, badge, group, duration, table, timeCell, showResult } from './dom.js';
import { get } from './api.js';

export async function loadFleet() {
  let f;
  try { f = await get('/api/fleet'); } catch (e) {
    if (e.status === 404) f = { enabled: false };
    else { showResult($('fleet-error'), false, e.message); return; }
  }
  showResult($('fleet-error'), true, '');
  const off = $('fleet-off');
  if (!f.enabled) {
    off.hidden = false;
    off.textContent = f.why || 'No fleet: the keeper\'s lists are not on a PostgreSQL server shared by several robots.';
    $('fleet-table').replaceChildren();
    $('fleet-shared').replaceChildren();
    return;
  }
  off.hidden = true;
  const robots = (f.robots || []).slice().sort((a, b) => String(a.name).localeCompare(String(b.name)));
  const state = (r) => {
    const up = r.state === 'up';
    const text = up ? 'up' : 'down' + (typeof r.downSeconds === 'number' ? ' for ' + duration(r.downSeconds) : '');
    return group(badge(text, up ? 'up' : 'down'), r.self ? el('span', ' this robot', 'muted') : null);
  };
  $('fleet-table').replaceChildren(table(
    [{ label: 'Robot' }, { label: 'State' }, { label: 'Server' }, { label: 'Account' }, { label: 'Channel' },
      { label: 'Version' }, { label: 'Last heartbeat' }],
    robots.map((r) => [el('span', r.name, 'name'), state(r), el('span', r.server || ''), el('span', r.account || ''),
      el('span', r.channel || ''), r.version || '', timeCell(r.heartbeat)]), 'fleet-robots'));
  const shared = f.shared || [];
  $('fleet-shared').replaceChildren(el('h2', 'Shared by the fleet'),
    shared.length ? group(...shared.map((s) => badge(typeof s === 'string' ? s : s.name, 'safe')))
      : el('p', 'Nothing is shared.', 'muted'),
    el('p', 'A change to a shared list made by one robot reaches every other within seconds.', 'muted'));
}
