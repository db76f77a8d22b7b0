// The Bridges page: each bridged network's state, its last error and the
// lines relayed each way; "not running" while no bridge layer runs.
import { $, el, badge, table, showResult } from './dom.js';
import { get } from './api.js';

const NAMES = { discord: 'Discord', irc: 'IRC' };

export async function loadBridges() {
  let b;
  try { b = await get('/api/bridges'); } catch (e) {
    showResult($('bridges-error'), false, e.message);
    return;
  }
  showResult($('bridges-error'), true, '');
  const list = b.bridges || [];
  $('bridges-off').hidden = !!b.running;
  if (!b.running) { $('bridges-table').replaceChildren(); return; }
  const num = (v) => Number(v || 0).toLocaleString();
  $('bridges-table').replaceChildren(list.length ? table(
    [{ label: 'Network' }, { label: 'State' }, { label: 'Where' }, { label: 'Last error' },
      { label: 'Into the channel', cls: 'num' }, { label: 'Out of the channel', cls: 'num' }, { label: 'Dropped', cls: 'num' }],
    list.map((n) => [NAMES[n.network] || n.network, badge(n.enabled === false ? 'off' : n.state || '?', n.state === 'up' ? 'up' : n.state === 'refused' ? 'down' : ''),
      n.detail || '', el('span', n.lastError || 'none', n.lastError ? 'error' : 'muted'),
      num(n.relayedIn), num(n.relayedOut), num(n.dropped)]), 'bridges-list')
    : el('p', 'No network is configured.', 'muted'));
}
