// The JSON API (docs/web-api.md): the session's CSRF token, and one call
// that turns every failure into an Error carrying the server's reason.
let csrf = '';
let onSignedOut = () => {};

export function setCsrf(token) { csrf = token; }
export function signedIn() { return csrf !== ''; }
export function whenSignedOut(handler) { onSignedOut = handler; }

export class ApiError extends Error {
  constructor(message, status, data) {
    super(message);
    this.status = status;
    this.data = data || {};
  }
}

export async function call(method, path, body) {
  const options = { method, headers: {}, credentials: 'same-origin' };
  if (method === 'POST') {
    options.headers['Content-Type'] = 'application/json';
    options.headers['X-CSRF-Token'] = csrf;
    options.body = JSON.stringify(body || {});
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    throw new ApiError('the robot cannot be reached', 0);
  }
  let data = {};
  try { data = await response.json(); } catch (e) { data = {}; }
  if (response.status === 401 && path !== '/api/signin') onSignedOut();
  if (!response.ok) throw new ApiError(data.error || ('HTTP ' + response.status), response.status, data);
  return data;
}

export const get = (path) => call('GET', path);
export const post = (path, body) => call('POST', path, body);

// A query string from the fields that are set.
export function query(params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== '') q.set(k, String(v));
  const s = q.toString();
  return s ? '?' + s : '';
}

// The keeper's answer to a command run from a page, as {ok, text}:
// done or refused and why, with what the keeper said.
export function keeperOutcome(data) {
  const r = data || {};
  const said = Array.isArray(r.answer) ? r.answer.join('\n') : (r.answer || '');
  const ok = r.ok !== undefined ? !!r.ok : r.result ? r.result === 'done' : true;
  let text = said || r.why || r.message || (ok ? 'done' : 'refused');
  if (!ok && r.why && said && !said.includes(r.why)) text = r.why + '\n' + said;
  return { ok, text };
}

// Runs a keeper change and answers {ok, text} whether the HTTP call
// failed (400 and its reason) or the keeper refused.
export async function keeperCall(path, body) {
  try {
    return keeperOutcome(await post(path, body));
  } catch (e) {
    if (e.data && (e.data.result || e.data.answer)) return keeperOutcome(e.data);
    return { ok: false, text: e.message };
  }
}
