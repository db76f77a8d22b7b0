// Small helpers for building the pages. Everything that comes from the
// robot (names, lines, reasons, settings) goes in as text: these helpers set
// textContent and attributes, never markup.

export const $ = (id) => document.getElementById(id);

// el('td', 'text', 'class') or el('button', {type: 'button', text: 'Kick', onclick})
export function el(tag, content, cls) {
  const e = document.createElement(tag);
  if (content !== undefined && content !== null && typeof content === 'object' && !(content instanceof Node)) {
    for (const [k, v] of Object.entries(content)) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'text') e.textContent = String(v);
      else if (k === 'class') e.className = v;
      else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
      else if (k === 'dataset') Object.assign(e.dataset, v);
      else if (k in e && typeof v !== 'string') e[k] = v;
      else e.setAttribute(k, v === true ? '' : String(v));
    }
  } else if (content instanceof Node) {
    e.appendChild(content);
  } else if (content !== undefined && content !== null) {
    e.textContent = String(content);
  }
  if (cls) e.className = cls;
  return e;
}

export function button(text, onclick, cls) {
  return el('button', { type: 'button', text, onclick, class: cls });
}

export function badge(text, cls) {
  return el('span', text, 'badge' + (cls ? ' ' + cls : ''));
}

// A node holding several nodes or texts.
export function group(...parts) {
  const span = el('span');
  for (const p of parts) if (p !== null && p !== undefined) span.append(p instanceof Node ? p : String(p));
  return span;
}

// A table whose rows become cards on a phone: each cell carries its
// column's name. columns: [{label, cls}], rows: arrays of text or nodes.
export function table(columns, rows, id) {
  const t = el('table', id ? { id } : undefined, 'cards');
  const head = el('tr');
  for (const c of columns) head.appendChild(el('th', c.label, c.cls));
  t.appendChild(el('thead', head));
  const body = el('tbody');
  for (const r of rows) body.appendChild(tableRow(columns, r));
  t.appendChild(body);
  return t;
}

export function tableRow(columns, cells) {
  const tr = el('tr');
  cells.forEach((c, i) => {
    const col = columns[i] || {};
    const td = el('td', undefined, col.cls);
    td.dataset.label = col.label || '';
    if (c instanceof Node) td.appendChild(c);
    else if (c !== undefined && c !== null && c !== '') td.appendChild(el('span', String(c)));
    tr.appendChild(td);
  });
  return tr;
}

// A time as the API gives it (ISO 8601, "" for never).
export function parseTime(iso) {
  if (!iso) return null;
  const t = Date.parse(iso);
  return Number.isNaN(t) ? null : new Date(t);
}

export function exactTime(date) {
  return date.toLocaleString(undefined, { year: 'numeric', month: 'short', day: 'numeric',
    hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

// "3 min ago", "in 2 h"; seconds are whole.
export function relative(date, now = Date.now()) {
  const s = Math.round((now - date.getTime()) / 1000);
  const a = Math.abs(s);
  let text;
  if (a < 45) text = a < 10 ? 'just now' : a + ' s';
  else if (a < 3600) text = Math.round(a / 60) + ' min';
  else if (a < 86400) text = Math.round(a / 3600) + ' h';
  else if (a < 86400 * 45) text = Math.round(a / 86400) + ' d';
  else return date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
  if (text === 'just now') return text;
  return s >= 0 ? text + ' ago' : 'in ' + text;
}

// <time> with the relative time shown and the exact one on hover (title).
export function timeCell(iso, never = 'never') {
  const d = parseTime(iso);
  if (!d) return el('span', iso ? iso : never, 'muted');
  return el('time', { datetime: d.toISOString(), title: exactTime(d), text: relative(d) });
}

// Times shown relatively go stale: refresh them now and then.
export function refreshTimes(root = document) {
  for (const t of root.querySelectorAll('time[datetime]')) {
    const d = parseTime(t.getAttribute('datetime'));
    if (d) t.textContent = relative(d);
  }
}

// "2 d 3 h", "5 min", "40 s".
export function duration(seconds) {
  seconds = Math.max(0, Math.floor(seconds));
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds / 3600) % 24;
  const m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  if (d) return d + ' d' + (h ? ' ' + h + ' h' : '');
  if (h) return h + ' h' + (m ? ' ' + m + ' min' : '');
  if (m) return m + ' min';
  return s + ' s';
}

// Shows an action's outcome where it was taken: {ok, text}.
export function showResult(node, ok, text) {
  node.textContent = text || '';
  node.classList.toggle('ok', !!ok && !!text);
  node.classList.toggle('bad', !ok && !!text);
}

// Case-insensitive search over the texts of a row.
export function matches(query, ...texts) {
  if (!query) return true;
  const q = query.toLowerCase();
  return texts.some((t) => String(t ?? '').toLowerCase().includes(q));
}

// Asks once more inside the page, beside what is about to be done:
// "Ban eve for good?" [Yes, ban] [No]. Resolves true or false.
export function confirmHere(box, question, yes) {
  return new Promise((resolve) => {
    const done = (answer) => { box.replaceChildren(); resolve(answer); };
    const ok = button(yes, () => done(true), 'small danger confirm-yes');
    box.replaceChildren(el('span', question), ' ', ok, ' ', button('No', () => done(false), 'small confirm-no'));
    ok.focus();
  });
}
