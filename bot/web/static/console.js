// The Console page: the live console, the send box and the menu actions.
// One div per line, one span per colour; a batch of lines is added at once,
// so a flood costs one layout per batch, not one per line.
import { $, el, showResult } from './dom.js';
import { post } from './api.js';

const MAX_LINES = 500;

function lineElement(line) {
  const div = el('div');
  div.dataset.n = line.n;
  for (const [color, text] of line.s || []) {
    const span = el('span', text);
    span.style.color = color;
    div.appendChild(span);
  }
  return div;
}

// While another page is shown the lines wait here (the last 500), so a
// busy channel costs no layout until the console is looked at.
let waiting = [];

export function consoleHistory(lines) {
  waiting = [];
  $('console').replaceChildren();
  addLines(lines);
}

export function addLines(lines, skipped) {
  if (skipped) lines = [{ n: 0, s: [['#ff8080', '[WEB] ' + skipped + ' lines skipped']] }, ...lines];
  if ($('console-page').hidden) {
    waiting = waiting.concat(lines);
    if (waiting.length > MAX_LINES) waiting = waiting.slice(-MAX_LINES);
    return;
  }
  draw(lines);
}

function draw(lines) {
  const box = $('console');
  const atBottom = box.scrollHeight - box.scrollTop - box.clientHeight < 40;
  const batch = document.createDocumentFragment();
  for (const line of lines.slice(-MAX_LINES)) batch.appendChild(lineElement(line));
  box.appendChild(batch);
  let extra = box.childElementCount - MAX_LINES;
  while (extra-- > 0) box.firstElementChild.remove();
  if (atBottom) box.scrollTop = box.scrollHeight;
}

export function consoleShown() {
  const box = $('console');
  if (waiting.length) {
    const lines = waiting;
    waiting = [];
    // More than a screenful came meanwhile: the older lines go.
    if (lines.length >= MAX_LINES) box.replaceChildren();
    draw(lines);
  }
  box.scrollTop = box.scrollHeight;
}

export function initConsole(refreshStatus) {
  const barError = $('bar-error');
  const action = (id, path) => $(id).addEventListener('click', async () => {
    barError.hidden = true;
    try { await post(path); } catch (e) { barError.hidden = false; showResult(barError, false, $(id).textContent + ': ' + e.message); }
    refreshStatus();
  });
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
    try { await post('/api/send', { text }); $('line').value = ''; } catch (e) { $('send-error').textContent = e.message; }
  });
}

export function showLink(s) {
  const state = $('state');
  state.textContent = s.loggedOn ? 'logged on' : (s.reconnect && s.reconnect.waiting ? 'reconnecting' : 'offline');
  state.classList.toggle('on', !!s.loggedOn);
  $('where').textContent = s.loggedOn ? s.account + ' in ' + s.channel + ' on ' + s.server : '';
}
