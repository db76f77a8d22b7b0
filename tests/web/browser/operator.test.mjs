// An operator's day in the web console, end to end in Debian's Chromium:
// one loopback Battle.net server, one headless robot with the keeper on
// (its store seeded with a day of traffic first), one browser. The roster
// shows ops and voice in words with ranks and updates live; kick and ban
// from the roster reach the server and the audit trail, and their answers
// stay on the card; a rank is added, changed and removed on the Users page
// and whois sees each, a refused one says why beside the form; a mask is
// banned and lifted, a phrase ban added, refused and removed; a greet text
// set on the Settings page greets the next joiner and is in Config.ini, an
// out-of-range flood limit is refused with its reason; the personality
// switch answers beside itself; the Activity page's charts carry the seeded
// numbers; every page fits a phone with touch-sized controls and no word cut
// across lines; names and lines a chatter chose are text everywhere.
//
//   node operator.test.mjs --robot PATH --server PATH --seed PATH --config PATH --personality DIR
//                          [--screenshots DIR]
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { Run, parseArgs, watchedPage, signIn, openPage, assertNoSideways, waitText, readIni, sleep,
  HOSTILE_NAME, HOSTILE_LINE } from './harness.mjs';

// Without --seed the Activity page is only checked to draw its charts.
const args = parseArgs(['robot', 'server', 'config', 'personality']);
const PAGES = ['console', 'channel', 'users', 'audit', 'activity', 'settings', 'status', 'fleet', 'bridges', 'scripts'];
const PHONE = { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 1 };
const DESK = { width: 1280, height: 800 };
const run = new Run();

function step(name) { if (process.env.VERBOSE) console.log('--- ' + name); }

// The roster card of one user (names may hold anything: compared as text).
async function card(page, name) {
  await page.waitForFunction((n) => [...document.querySelectorAll('#roster li')].some((li) => li.dataset.name === n), {}, name);
  return page.evaluateHandle((n) => [...document.querySelectorAll('#roster li')].find((li) => li.dataset.name === n), name);
}

async function clickButton(page, scope, text) {
  const b = await page.evaluateHandle((root, t) => [...root.querySelectorAll('button')].find((x) => x.textContent.trim() === t), scope, text);
  assert.ok(await b.evaluate((x) => !!x), `no button "${text}"`);
  await b.click();
}

// Clicks a button of the row holding `text` (any case), found and clicked in
// one step: a list may be drawn anew at any moment.
async function clickInRow(page, table, text, label) {
  await page.waitForFunction((tb, t, l) => {
    const tr = [...document.querySelectorAll(`${tb} tbody tr`)].find((r) => r.textContent.toLowerCase().includes(t));
    const b = tr && [...tr.querySelectorAll('button')].find((x) => x.textContent.trim() === l);
    if (b) b.click();
    return !!b;
  }, {}, table, text.toLowerCase(), label);
}

async function cardText(handle, selector) {
  return handle.evaluate((li, s) => [...li.querySelectorAll(s)].map((e) => e.textContent), selector);
}

// Waits until a card's badges read `badges` exactly (in order).
async function waitBadges(page, name, badges) {
  await page.waitForFunction((n, want) => {
    const li = [...document.querySelectorAll('#roster li')].find((e) => e.dataset.name === n);
    return li && [...li.querySelectorAll('.badge')].map((b) => b.textContent).join(',') === want;
  }, {}, name, badges.join(','));
}

// Words of up to 16 characters that the page laid out on two lines
// ("Nam e", "Remov e"): a column or a control too narrow for its words.
function cutWords(page) {
  return page.evaluate(() => {
    const cut = [];
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let t = walk.nextNode(); t; t = walk.nextNode()) {
      if (!t.parentElement || t.parentElement.offsetParent === null) continue;
      // Words between spaces and hyphens (a line may break after a hyphen).
      for (const m of t.textContent.matchAll(/[^\s-]+/g)) {
        if (m[0].length < 2 || m[0].length > 16) continue;
        const range = document.createRange();
        range.setStart(t, m.index);
        range.setEnd(t, m.index + m[0].length);
        if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) cut.push(m[0]);
      }
    }
    return cut;
  });
}

// A whois typed in the send box, and the console's answer.
async function whois(page, robot, name) {
  await openPage(page, 'console');
  await page.$eval('#line', (e) => { e.value = ''; });
  const before = robot.lines.length;
  const answer = robot.next(new RegExp(`\\[KEEPER\\].*${name}`, 'i'), 'whois ' + name);
  await page.type('#line', '//whois ' + name);
  await page.keyboard.press('Enter');
  const m = await answer;
  return robot.lines.slice(before).filter((l) => l.includes('[KEEPER]')).join('\n') || m[0];
}

async function main() {
  const server = await run.server(args);
  const home = run.home(args, 'home', {
    'Talvoro/Username': 'Talvoro', 'Talvoro/Password': 'Secret1', 'Talvoro/Server': `127.0.0.1:${server.port}`,
    'Stored/Reconnect': 'False', 'Web/Listen': '127.0.0.1:0', 'Keeper/Enabled': 'True', 'Commands/Master': 'Boss',
  });

  // A day of generated traffic in the store, before the robot opens it.
  const seeded = args.seed ? JSON.parse(execFileSync(args.seed, ['--home', home, '--channel', 'Talvoro', '--robot', 'Talvoro'],
    { encoding: 'utf8' }).trim().split('\n').pop()) : null;

  const robot = await run.robot(args, home);
  await server.waitFor(/ENTERCHAT/, 'logon');
  await server.waitFor(/JOIN/, 'the channel');
  server.say('flags 8'); // the server makes the robot an operator: it may ban
  await server.waitFor(/FLAGS 08/, 'operator flags');

  const browser = await run.browser();
  const page = await watchedPage(browser, DESK);
  failurePage = page;
  await signIn(page, robot);

  // Every script the pages load puts text in as text.
  const scripts = await page.evaluate(async () => {
    const out = {};
    for (const e of performance.getEntriesByType('resource').filter((r) => /\.js$/.test(new URL(r.name).pathname)))
      out[new URL(e.name).pathname] = await (await fetch(e.name)).text();
    return out;
  });
  assert.ok(Object.keys(scripts).length >= 10, 'the page modules: ' + Object.keys(scripts));
  for (const [file, text] of Object.entries(scripts))
    assert.doesNotMatch(text, /innerHTML|outerHTML|insertAdjacentHTML|document\.write|\beval\(|new Function/, file);

  step('activity: the seeded day, as the store has it');
  await openPage(page, 'activity');
  await page.waitForSelector('#chart-hour-lines .bar');
  if (seeded) await compareActivity(page, seeded);
  // The numbers show on tap too.
  await page.click('#chart-hour-lines svg rect[fill="transparent"]');
  assert.match(await page.$eval('#chart-hour-lines .tip', (e) => e.textContent), /lines \d/);

  step('roster: ops and voice in words, with ranks, live');
  server.say('join Tempo 2 WAR3 120');
  server.say('join Vocal 4 W3XP 45');
  server.say('join Pest 0 D2DV 300');
  server.say(`join ${HOSTILE_NAME} 0 SEXP 60`);
  await openPage(page, 'console');
  for (const line of ['//add Tempo 50', '//add Vocal 30']) {
    await page.type('#line', line);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#line').value === '');
  }
  await openPage(page, 'channel');
  await waitBadges(page, 'Tempo', ['tempOP', 'rank 50']);
  await waitBadges(page, 'Vocal', ['voice', 'rank 30']);
  const tempo = await card(page, 'Tempo');
  assert.deepEqual(await cardText(tempo, '.client'), ['Warcraft III']);
  assert.deepEqual(await cardText(tempo, '.ping'), ['ping 120 ms']);
  assert.match((await cardText(await card(page, 'Vocal'), '.client'))[0], /Frozen Throne/);
  assert.match((await cardText(await card(page, 'Pest'), '.client'))[0], /Diablo II/);
  // Live: a joiner appears, a flag change shows, a leaver goes; no reload.
  const loads = await page.evaluate(() => performance.getEntriesByType('navigation').length);
  server.say('join Latecomer');
  await card(page, 'Latecomer');
  server.say('userflags Vocal 0');
  await waitBadges(page, 'Vocal', ['rank 30']);
  server.say('leave Latecomer');
  await page.waitForFunction(() => ![...document.querySelectorAll('#roster li')].some((li) => li.dataset.name === 'Latecomer'));
  assert.equal(await page.evaluate(() => performance.getEntriesByType('navigation').length), loads);
  const ops = await page.evaluate(async () => (await (await fetch('/api/status')).json()).operators);
  assert.ok(ops >= 2, `operators ${ops}: the robot (operator) and Tempo (tempOP)`);

  step('kick and ban from the roster');
  const pest = await card(page, 'Pest');
  await clickButton(page, pest, 'Kick');
  await pest.$eval('.panel input', (e) => { e.value = 'calm down'; });
  await clickButton(page, pest, 'Kick Pest');
  await server.waitFor(/KICKED Pest/, 'the kick');
  // The answers stay on the card, though Pest has left.
  await page.waitForFunction((li) => /kicked/i.test(li.querySelector('.result').textContent) && li.classList.contains('gone'), {}, pest);
  server.say('join Raider 0 STAR');
  const raider = await card(page, 'Raider');
  await clickButton(page, raider, 'Ban');
  await raider.$eval('.panel input', (e) => { e.value = 'raiding'; });
  await raider.$eval('.panel select', (e) => { e.value = '2h'; });
  await clickButton(page, raider, 'Ban…');
  await raider.waitForSelector('.confirm-yes');
  assert.match(await raider.$eval('.confirm', (e) => e.textContent), /Ban Raider for 2 hours, reason "raiding"\?/);
  await clickButton(page, raider, 'Yes, ban');
  await server.waitFor(/BANNED raider in/i, 'the ban');
  await page.waitForFunction((li) => /banned/i.test(li.querySelector('.result').textContent), {}, raider);
  await openPage(page, 'audit');
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('#k-audit tbody tr')].map((r) => r.textContent);
    return rows.some((t) => /kick/.test(t) && /Pest/.test(t)) && rows.some((t) => /ban/.test(t) && /Raider/.test(t));
  });
  // Filtered by action and target.
  await page.type('#a-action', 'kick');
  await page.click('#audit-filter button[type=submit]');
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('#k-audit tbody tr')];
    return rows.length > 0 && rows.every((r) => r.querySelector('td[data-label="Action"]').textContent === 'kick');
  });
  assert.ok(await page.$eval('#k-audit time', (t) => /ago|just now/.test(t.textContent) && t.title.length > 5));
  await page.click('#a-clear');

  step('a rank added, changed and removed on the Users page');
  await openPage(page, 'users');
  await page.waitForSelector('#keeper-on:not([hidden])');
  const typeInto = async (sel, text) => { await page.$eval(sel, (e) => { e.value = ''; }); await page.type(sel, text); };
  await typeInto('#u-name', 'Rankee');
  await typeInto('#u-rank', '25');
  await page.click('#user-form button[type=submit]');
  await page.waitForFunction(() => document.querySelector('#user-result').classList.contains('ok'));
  await page.waitForFunction(() => [...document.querySelectorAll('#k-users td[data-label="Name"]')].some((td) => td.textContent.toLowerCase() === 'rankee'));
  assert.match(await whois(page, robot, 'Rankee'), /rank 25\b/);
  await openPage(page, 'users');
  await page.waitForFunction(() => [...document.querySelectorAll('#k-users tr')].some((tr) => tr.textContent.toLowerCase().includes('rankee')));
  await clickInRow(page, '#k-users', 'rankee', 'Change');
  assert.equal((await page.$eval('#u-name', (e) => e.value)).toLowerCase(), 'rankee');
  await typeInto('#u-rank', '35');
  await page.click('#user-form button[type=submit]');
  await page.waitForFunction(() => [...document.querySelectorAll('#k-users tbody tr')].some((tr) => tr.textContent.toLowerCase().includes('rankee') &&
    tr.querySelector('td[data-label="Rank"]').textContent === '35'));
  assert.match(await whois(page, robot, 'Rankee'), /rank 35\b/);
  // Refused by the keeper: its reason beside the form.
  await openPage(page, 'users');
  await typeInto('#u-name', 'Upstart');
  await typeInto('#u-rank', '200');
  await page.click('#user-form button[type=submit]');
  await page.waitForFunction(() => document.querySelector('#user-result').classList.contains('bad') &&
    document.querySelector('#user-result').textContent.length > 3);
  // Removed.
  await clickInRow(page, '#k-users', 'rankee', 'Remove');
  await page.waitForFunction(() => ![...document.querySelectorAll('#k-users tbody tr')].some((tr) => tr.textContent.toLowerCase().includes('rankee')));
  assert.doesNotMatch(await whois(page, robot, 'Rankee'), /rank 35/);
  // A mask banned from the Bans list (asked once more), then lifted.
  await openPage(page, 'users');
  await page.click('#list-tabs button[data-list="bans"]');
  await typeInto('#b-name', 'spam*');
  await typeInto('#b-reason', 'link spam');
  await page.click('#ban-form button[type=submit]');
  await page.waitForSelector('#ban-confirm .confirm-yes');
  assert.match(await page.$eval('#ban-confirm', (e) => e.textContent), /Ban spam\* for good, reason "link spam"\?/);
  await page.click('#ban-confirm .confirm-yes');
  await page.waitForFunction(() => [...document.querySelectorAll('#k-bans td[data-label="Name"]')].some((td) => td.textContent === 'spam*'));
  await clickInRow(page, '#k-bans', 'spam*', 'Unban');
  await page.waitForFunction(() => ![...document.querySelectorAll('#k-bans td[data-label="Name"]')].some((td) => td.textContent === 'spam*'));
  // Phrase bans: one added and removed, one refused with its reason at its field.
  await page.click('#list-tabs button[data-list="phrases"]');
  await typeInto('#p-phrase', 'buy cheap gold');
  await page.click('#phrase-form button[type=submit]');
  await page.waitForFunction(() => [...document.querySelectorAll('#k-phrases td')].some((td) => td.textContent === 'buy cheap gold'));
  await typeInto('#p-phrase', 'ab');
  await page.click('#phrase-form button[type=submit]');
  await page.waitForSelector('#p-phrase[aria-invalid="true"]');
  assert.ok(await page.$eval('#phrase-result', (e) => e.classList.contains('bad') && e.textContent.length > 3));
  await clickInRow(page, '#k-phrases', 'buy cheap gold', 'Remove');
  await page.waitForFunction(() => ![...document.querySelectorAll('#k-phrases td')].some((td) => td.textContent === 'buy cheap gold'));
  await page.click('#list-tabs button[data-list="users"]');
  // The search box and seen.
  await typeInto('#list-search', 'temp');
  await page.waitForFunction(() => {
    const names = [...document.querySelectorAll('#k-users td[data-label="Name"]')].map((td) => td.textContent);
    return names.length === 1 && names[0].toLowerCase() === 'tempo';
  });
  await page.$eval('#list-search', (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });

  step('settings: a greet for the next joiner, in Config.ini; a refused flood limit');
  await openPage(page, 'settings');
  await page.waitForSelector('#set-Keeper-GreetText');
  await typeInto('#set-Keeper-GreetText', 'Welcome %user, from the page');
  if (!(await page.$eval('#set-Keeper-Greet', (e) => e.checked))) await page.click('#set-Keeper-Greet');
  await page.click('#settings-form button[type=submit]');
  await page.waitForFunction(() => /^saved/.test(document.querySelector('#settings-result').textContent));
  assert.equal(readIni(path.join(home, 'Config.ini'), 'Keeper/GreetText'), 'Welcome %user, from the page');
  server.say('join Newcomer');
  await server.waitFor(/CHAT Welcome Newcomer, from the page/, 'the greet');
  await typeInto('#set-Keeper-FloodLines', '0');
  await page.click('#settings-form button[type=submit]');
  await page.waitForFunction(() => document.querySelector('#set-Keeper-FloodLines-error').textContent.length > 0);
  assert.match(await page.$eval('#set-Keeper-FloodLines-error', (e) => e.textContent), /1 to 1000|1000/);
  assert.equal(readIni(path.join(home, 'Config.ini'), 'Keeper/FloodLines'), '5');
  assert.ok(await page.$$eval('.next-connection', (n) => n.some((e) => e.textContent === 'applies at the next connection')));
  assert.ok(!(await page.$$eval('#settings-fields label', (ls) => ls.some((l) => /password|token/i.test(l.textContent)))));

  step('the personality switch answers beside itself');
  await openPage(page, 'status');
  await page.$eval('#personality', (sel) => {
    const o = document.createElement('option');
    o.value = o.textContent = 'nosuch';
    sel.appendChild(o);
    sel.value = 'nosuch';
    sel.form.requestSubmit(); // at once: the status refresh redraws the list
  });
  await page.waitForFunction(() => /no such personality/.test(document.querySelector('#personality-result').textContent));
  assert.equal(await page.$eval('#send-error', (e) => e.textContent), '', 'the error went under the send box');

  step('hostile names and lines are text on every page');
  await sleep(600); // talk within half a second of a join is ignored
  server.say(`talk ${HOSTILE_NAME} ${HOSTILE_LINE}`);
  await openPage(page, 'console');
  await waitText(page, '#console', HOSTILE_LINE);
  await openPage(page, 'channel');
  await card(page, HOSTILE_NAME);
  await openPage(page, 'console');
  await page.type('#line', `//kick ${HOSTILE_NAME} ${HOSTILE_LINE.slice(0, 40)}`);
  await page.keyboard.press('Enter');
  await server.waitFor(/KICKED <img/, 'the hostile kick');
  await openPage(page, 'audit');
  await page.waitForFunction((n) => [...document.querySelectorAll('#k-audit td[data-label="Target"]')].some((td) => td.textContent === n), {}, HOSTILE_NAME);
  await openPage(page, 'users');
  await page.click('#list-tabs button[data-list="seen"]');
  await typeInto('#seen-query', HOSTILE_NAME);
  // Seen is written to the store every 30 s: ask again until it is there.
  for (let tries = 0; ; ++tries) {
    await page.click('#seen-form button[type=submit]');
    const found = await page.waitForFunction((t) => [...document.querySelectorAll('#k-seen td')].some((td) => td.textContent.includes(t)),
      { timeout: 3000 }, '<script>').then(() => true, () => false);
    if (found) break;
    assert.ok(tries < 15, 'the hostile chatter was never seen');
  }
  await page.click('#list-tabs button[data-list="users"]');
  // Every page at desk size: nothing a chatter sent became markup, no word is cut.
  for (const name of PAGES) {
    await openPage(page, name);
    await sleep(150);
    assert.equal(await page.$$eval('main img, main script, main iframe, main b', (n) => n.length), 0, `markup from a chatter on ${name}`);
    assert.deepEqual(await cutWords(page), [], `cut words on ${name} at desk size`);
  }

  step('every page at phone size: no sideways scrolling, touch-sized controls, the send box in view');
  await page.setViewport(PHONE);
  for (const name of PAGES) {
    await openPage(page, name);
    await sleep(250);
    await assertNoSideways(page, name);
    const small = await page.$$eval('main button, main input:not([type=checkbox]), main select, #menu', (all) => all
      .filter((e) => e.offsetParent !== null).filter((e) => e.getBoundingClientRect().height < 40).map((e) => e.outerHTML.slice(0, 80)));
    assert.deepEqual(small, [], `controls too small to touch on ${name}`);
    // Whole words: nothing the page shows breaks a word that fits a line.
    const split = await cutWords(page);
    assert.deepEqual(split, [], `cut words on ${name}`);
  }
  await openPage(page, 'console');
  const box = await page.$eval('#sendbox', (e) => e.getBoundingClientRect().bottom);
  assert.ok(box <= PHONE.height, `the send box ends at ${box}, below the ${PHONE.height} px screen`);

  if (args.screenshots) await screenshots(page, server);

  assert.deepEqual(page.dialogs, [], 'a dialog opened (a chatter\'s script?)');
  assert.deepEqual(page.errors, [], 'the page reported errors');
  console.log('operator test passed');
}

// The Activity page's bars against what the seed wrote.
async function compareActivity(page, seeded) {
  const chart = (id, series) => page.$$eval(`#${id} .bar${series ? `[data-series="${series}"]` : ''}`,
    (bars) => bars.map((b) => ({ label: b.dataset.label, value: Number(b.dataset.value) })));
  const hours = seeded.hours;
  const last = hours.length - 1; // the hour now: the robot adds to it while it runs
  for (const [id, series, field] of [['chart-hour-lines', 'lines', 'lines'], ['chart-hour-joins', 'joins', 'joins'],
    ['chart-hour-joins', 'leaves', 'leaves'], ['chart-hour-users', 'most at once', 'usersPeak']]) {
    const shown = await chart(id, series);
    assert.equal(shown.length, 24, id);
    hours.forEach((h, i) => {
      if (i === last) assert.ok(shown[i].value >= h[field], `${id} ${series} now: ${shown[i].value} < ${h[field]}`);
      else assert.equal(shown[i].value, h[field], `${id} ${series} at ${h.at}`);
    });
  }
  const chatters = await chart('chart-chatters-today');
  for (const c of seeded.chatters.today.slice(0, 5)) {
    const found = chatters.find((x) => x.label === c.name);
    assert.ok(found && found.value >= c.lines, `chatter ${c.name}: ${JSON.stringify(found)} vs ${c.lines}`);
  }
  // A chatter's name that is markup is drawn as its text.
  const hostile = seeded.chatters.today.find((c) => /</.test(c.name));
  if (hostile) assert.ok(await page.$$eval('#chart-chatters-today text', (ts, n) => ts.some((t) => n.startsWith(t.textContent.replace(/…$/, ''))), hostile.name));
  const kinds = await chart('chart-actions-24h');
  for (const [kind, count] of Object.entries(seeded.actions.last24h)) {
    const found = kinds.find((x) => x.label === kind);
    assert.ok(found && found.value >= count, `action ${kind}: ${JSON.stringify(found)} vs ${count}`);
  }
}

// Every page at desk and phone size, in the light and the dark theme.
async function screenshots(page, server) {
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
  // A livelier channel for the pictures.
  for (const j of ['Ladder_Queen 0 W3XP 35', 'DiabloFan 0 D2XP 80', 'OldTimer 0 W2BN 150', 'Lurker 0 CHAT 20', 'Zergling 4 SEXP 60'])
    server.say('join ' + j);
  server.say('userflags Lurker 0x20');
  await openPage(page, 'console');
  for (const line of ['//safeadd Ladder_Queen', '//add OldTimer 60 D', '//padd buy cheap gold']) {
    await page.type('#line', line);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#line').value === '');
  }
  await sleep(700);
  server.say('talk Tempo anyone up for a ladder game tonight?');
  server.say('talk Ladder_Queen sure, after dinner');
  server.say('talk DiabloFan baal runs anyone?');
  await sleep(2200);
  for (const [size, viewport] of [['desk', DESK], ['phone', PHONE]]) {
    await page.setViewport(viewport);
    for (const name of PAGES) {
      await openPage(page, name);
      await sleep(400);
      await page.screenshot({ path: path.join(args.screenshots, `web-${name}-${size}.png`) });
    }
  }
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  await page.setViewport(DESK);
  await openPage(page, 'channel');
  await sleep(300);
  await page.screenshot({ path: path.join(args.screenshots, 'web-channel-light.png') });
}

let status = 0;
let failurePage = null;
try {
  await main();
} catch (e) {
  console.error(e.stack || String(e));
  // SHOT=FILE.png keeps what the page showed when it failed.
  if (process.env.SHOT && failurePage) await failurePage.screenshot({ path: process.env.SHOT, fullPage: true }).catch(() => {});
  status = 1;
} finally {
  await run.cleanUp();
}
process.exit(status);
