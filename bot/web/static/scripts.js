// The Scripts page: each script's state, reload, enable and disable.
import { $, el, button, table, showResult } from './dom.js';
import { get, post } from './api.js';

export function initScripts() {
  $('scripts-reload-all').addEventListener('click', () => change('/api/scripts/reload', 'all', $('scripts-error')));
}

async function change(path, name, out) {
  showResult(out, true, '…');
  try {
    const r = await post(path, { name });
    showResult(out, true, r.result || 'done');
  } catch (e) { showResult(out, false, e.message); }
  loadScripts(name === 'all' ? null : { name, out: out.textContent, ok: !out.classList.contains('bad') });
}

export async function loadScripts(answer) {
  let s;
  try { s = await get('/api/scripts'); } catch (e) { showResult($('scripts-error'), false, e.message); return; }
  $('scripts-off').hidden = !!s.enabled;
  $('scripts-on').hidden = !s.enabled;
  if (!s.enabled) return;
  const rows = (s.scripts || []).map((script) => {
    const out = el('span', { class: 'result', role: 'status' });
    if (answer && answer.name === script.name) showResult(out, answer.ok, answer.out);
    const disabled = script.state === 'disabled';
    const acts = el('span');
    acts.append(button('Reload', () => change('/api/scripts/reload', script.name, out), 'small'),
      button(disabled ? 'Enable' : 'Disable', () => change(disabled ? '/api/scripts/enable' : '/api/scripts/disable', script.name, out), 'small'), out);
    return [el('span', script.name, 'name'), script.state, script.why || '', String(script.events ?? ''),
      script.lastError || '', acts];
  });
  $('scripts-table').replaceChildren(table([{ label: 'Script' }, { label: 'State' }, { label: 'Why' }, { label: 'Events', cls: 'num' },
    { label: 'Last error' }, { label: '', cls: 'actions' }], rows, 's-list'));
}
