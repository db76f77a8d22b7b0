// Kicks, bans and unbans are answered by the server after the keeper sent
// them. A page that ran one shows the keeper's answer at once and the
// server's when it arrives: over the live feed ("action"), or asked for
// when the feed says nothing for a while.
import { showResult } from './dom.js';
import { get, query } from './api.js';

const waiting = new Map(); // audit id -> {node, prefix}

function describe(a) {
  return (a.action ? a.action + ' ' : '') + (a.target || '') + ': ' + (a.result || (a.ok ? 'done' : 'not done'));
}

function settle(a) {
  const w = waiting.get(a.id);
  if (!w || a.pending) return;
  waiting.delete(a.id);
  if (w.node.isConnected) showResult(w.node, !!a.ok, (w.prefix ? w.prefix + '\n' : '') + describe(a));
  if (w.done) w.done(a);
}

// actions: the keeper's `actions` for one command; node shows the outcome.
export function awaitServer(actions, node, prefix, done) {
  const ids = [];
  for (const a of actions || []) {
    if (typeof a.id !== 'number') continue;
    waiting.set(a.id, { node, prefix, done });
    ids.push(a.id);
    if (a.result) settle({ ...a, ok: !/^not done/.test(a.result) });
  }
  const open = ids.filter((id) => waiting.has(id));
  if (open.length) {
    showResult(node, true, (prefix ? prefix + '\n' : '') + 'waiting for the server…');
    for (const ms of [4000, 15000]) setTimeout(() => poll(open), ms);
  }
}

async function poll(ids) {
  const open = ids.filter((id) => waiting.has(id));
  if (!open.length) return;
  try {
    const r = await get('/api/keeper/actions' + query({ ids: open.join(',') }));
    for (const a of r.actions || []) settle(a);
  } catch (e) { /* the live feed may still answer */ }
}

// From the live feed.
export function actionAnswered(message) { settle(message); }
