// The Fleet page (a keeper store on PostgreSQL): every robot of the store
// with its state, and the lists the fleet shares. Each robot is operated
// through its own console; nothing here controls another.
import { $, el, badge, group, duration, table, timeCell, showResult } from './dom.js';
import { get } from './api.js';

export async function loadFleet() {
  let f;
  try { f = await get('/api/fleet'); } catch (e) {
    showResult($('fleet-error'), false, e.message);
    return;
  }
  showResult($('fleet-error'), true, '');
  const off = $('fleet-off');
  if (!f.shared) {
    off.hidden = false;
    off.textContent = f.enabled === false ? 'The channel keeper is off: no fleet.'
      : 'No fleet: the keeper\'s lists are not on a PostgreSQL server shared by several robots ([Keeper] Database).';
    $('fleet-table').replaceChildren();
    $('fleet-shared').replaceChildren();
    return;
  }
  off.hidden = true;
  const robots = f.robots || [];
  const state = (r) => {
    const text = r.up ? 'up' : 'down' + (r.downSeconds > 0 ? ' for ' + duration(r.downSeconds) : '');
    return group(badge(text, r.up ? 'up' : 'down'), ' ', el('span', r.state || '', 'muted'), r.self ? badge('this robot') : null);
  };
  const up = robots.filter((r) => r.up).length;
  $('fleet-table').replaceChildren(
    el('p', robots.length + (robots.length === 1 ? ' robot' : ' robots') + ' on ' + (f.store || 'the store') + ', ' + up + ' up; each writes a heartbeat every ' +
      (f.heartbeatSeconds || 30) + ' s and shows as down after three are missed.', 'muted'),
    table([{ label: 'Robot' }, { label: 'State' }, { label: 'Server' }, { label: 'Account' }, { label: 'Channel' },
      { label: 'Version' }, { label: 'Started' }, { label: 'Last heartbeat' }],
    robots.map((r) => [el('span', r.robot, 'name'), state(r), r.server || '', r.account || '',
      r.channel || '', r.version || '', timeCell(r.startedAt, ''), timeCell(r.heartbeat)]), 'fleet-robots'));
  $('fleet-shared').replaceChildren(el('h2', 'Shared by the fleet'),
    group(...['users and ranks', 'bans', 'safe list', 'phrase bans', 'the audit trail', 'seen'].map((s) => badge(s, 'safe'))),
    el('p', 'These lists are the store\'s: a change made on one robot is seen by every other. Ignores are each account\'s own, kept by the server.', 'muted'));
}
