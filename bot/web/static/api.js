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

// The keeper's answer to a command run from a page, as {ok, text, actions}:
// done, sent on to the server, or refused and why, in the keeper's words.
export function keeperOutcome(data) {
  const r = data || {};
  const ok = r.outcome ? r.outcome !== 'refused' : !r.error;
  const said = Array.isArray(r.answers) && r.answers.length ? r.answers.join('\n') : (r.answer || '');
  let text = said || r.error || (r.outcome === 'sent' ? 'sent to the server' : ok ? 'done' : 'refused');
  if (!ok && r.error && said && !said.includes(r.error)) text = r.error + '\n' + said;
  return { ok, text, actions: Array.isArray(r.actions) ? r.actions : [] };
}

// Runs a keeper change and answers {ok, text, actions} whether the input
// was refused (400 and its reason) or the keeper refused (409).
export async function keeperCall(path, body) {
  try {
    return keeperOutcome(await post(path, body));
  } catch (e) {
    if (e.data && e.data.outcome) return keeperOutcome(e.data);
    // A 400 names its field first ("phrase: 3 to 200 characters ...").
    const named = /^([a-z]+): /.exec(e.message);
    return { ok: false, text: e.message, actions: [], field: (e.data && e.data.field) || (e.status === 400 && named ? named[1] : undefined) };
  }
}
