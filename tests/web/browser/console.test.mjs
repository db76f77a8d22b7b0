// The web console in a real browser: Debian's Chromium driven by
// puppeteer-core. Starts the loopback Battle.net server and the headless
// robot with its console on 127.0.0.1, then signs in, watches a talk line
// arrive, sends a line, presses Disconnect and Connect, and checks that a
// hostile chatter is shown as text with no script run. Everything it
// starts is stopped at the end, also on failure.
//
//   node console.test.mjs --robot PATH --server PATH --config PATH --personality DIR
//                         [--screenshot FILE.png]
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import puppeteer from 'puppeteer-core';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, word, i, all) => {
  if (word.startsWith('--')) pairs.push([word.slice(2), all[i + 1]]);
  return pairs;
}, []));
for (const need of ['robot', 'server', 'config', 'personality']) {
  if (!args[need]) { console.error(`missing --${need}`); process.exit(2); }
}
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const TIMEOUT = 20000;
const HOSTILE_NAME = '<img/src/onerror=alert(1)>';
const HOSTILE_LINE = '<script>alert(2)</script><img src=x onerror=alert(3)>';

const children = [];
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'talvoro-browser-'));
let browser = null;

// A child process whose output lines can be awaited.
function start(program, argv, env) {
  const child = spawn(program, argv, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  children.push(child);
  child.lines = [];
  child.waiters = [];
  for (const stream of [child.stdout, child.stderr]) {
    readline.createInterface({ input: stream }).on('line', (line) => {
      child.lines.push(line);
      if (process.env.VERBOSE) console.log(path.basename(program) + ': ' + line);
      child.waiters = child.waiters.filter((w) => !w(line));
    });
  }
  child.waitFor = (pattern, what) => new Promise((resolve, reject) => {
    const found = child.lines.find((l) => pattern.test(l));
    if (found) return resolve(found.match(pattern));
    const timer = setTimeout(() => reject(new Error(`no ${what || pattern} from ${path.basename(program)}:\n` + child.lines.slice(-20).join('\n'))), TIMEOUT);
    child.waiters.push((line) => {
      const m = line.match(pattern);
      if (m) { clearTimeout(timer); resolve(m); }
      return !!m;
    });
  });
  child.say = (line) => child.stdin.write(line + '\n');
  return child;
}

async function cleanUp() {
  if (browser) await browser.close().catch(() => {});
  for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
  await new Promise((r) => setTimeout(r, 300));
  for (const child of children) if (child.exitCode === null) child.kill('SIGKILL');
  fs.rmSync(scratch, { recursive: true, force: true });
}

function copyTree(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    const a = path.join(from, entry.name), b = path.join(to, entry.name);
    if (entry.isDirectory()) copyTree(a, b); else fs.copyFileSync(a, b);
  }
}

async function main() {
  const server = start(args.server, ['--legacy-account', 'Talvoro:Secret1']);
  const port = (await server.waitFor(/^PORT (\d+)/, 'port'))[1];

  const home = path.join(scratch, 'home');
  fs.mkdirSync(path.join(home, 'Logs'), { recursive: true });
  copyTree(args.personality, path.join(home, 'BotType', 'default'));
  let config = fs.readFileSync(args.config, 'utf8');
  const set = (key, value) => { config = config.replace(new RegExp(`^${key}=.*$`, 'm'), `${key}=${value}`); };
  set('Username', 'Talvoro'); set('Password', 'Secret1'); set('Server', `127.0.0.1:${port}`);
  set('Reconnect', 'False'); set('Listen', '127.0.0.1:0');
  fs.writeFileSync(path.join(home, 'Config.ini'), config);

  const env = {};
  for (const v of ['TALVORO_REGISTRY', 'TALVORO_LIB_DIR', 'TALVORO_KEY_DIR', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME'])
    env[v] = path.join(scratch, v);
  const robot = start(args.robot, ['--home', home, '--news-url', '', '--connect'], env);
  const url = (await robot.waitFor(/\[WEB\] Web console on (http:\/\/127\.0\.0\.1:\d+\/)/, 'web console line'))[1];
  await server.waitFor(/ENTERCHAT/, 'logon');
  const token = fs.readFileSync(path.join(home, 'WebToken'), 'utf8').trim();
  assert.ok(!robot.lines.some((l) => l.includes(token)), 'the token was written on the console');

  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: path.join(scratch, 'chromium'),
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 720 });
  const dialogs = [];
  page.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss(); });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error' && !/401|Unauthorized/.test(m.text())) pageErrors.push(m.text()); });
  page.setDefaultTimeout(TIMEOUT);

  // Sign in: a wrong token is refused, the right one opens the console.
  await page.goto(url);
  await page.waitForSelector('#signin-page:not([hidden])');
  await page.type('#token', 'not-the-token');
  await page.click('#signin button');
  await page.waitForFunction(() => document.querySelector('#signin-error').textContent.includes('wrong token'));
  await new Promise((r) => setTimeout(r, 1100)); // the slow-down after one failure
  await page.$eval('#token', (e) => { e.value = ''; });
  await page.type('#token', token);
  await page.click('#signin button');
  await page.waitForSelector('#console-page:not([hidden])');
  await page.waitForFunction(() => document.querySelector('#state').textContent === 'logged on');
  const cookies = await page.cookies();
  assert.equal(cookies.find((c) => c.name === 'talvoro_session')?.httpOnly, true);
  assert.equal(await page.evaluate(() => document.cookie), '', 'the session cookie is readable by script');

  // A talk line arrives live.
  server.say('talk alice hello from the loopback server');
  await page.waitForFunction(() => document.querySelector('#console').textContent.includes('<alice> hello from the loopback server'));

  // A line typed in the send box goes out with Enter.
  await page.type('#line', 'hi from the browser');
  await page.keyboard.press('Enter');
  await server.waitFor(/CHAT hi from the browser/, 'the sent line');
  await page.waitForFunction(() => document.querySelector('#line').value === '');

  // The hostile chatter: shown literally, nothing runs, nothing becomes markup.
  server.say(`join ${HOSTILE_NAME}`);
  await page.click('button[data-page="status"]');
  await page.waitForFunction((n) => [...document.querySelectorAll('#users td')].some((td) => td.textContent === n), {}, HOSTILE_NAME);
  assert.equal(await page.$$eval('#users img', (found) => found.length), 0);
  await page.click('button[data-page="console"]');
  // The robot ignores talk within half a second of the same user's join.
  await new Promise((r) => setTimeout(r, 700));
  server.say(`talk ${HOSTILE_NAME} ${HOSTILE_LINE}`);
  const literal = `<${HOSTILE_NAME}> ${HOSTILE_LINE}`;
  await page.waitForFunction((t) => document.querySelector('#console').textContent.includes(t), {}, literal);
  assert.equal(await page.$$eval('#console img, #console script', (found) => found.length), 0);

  // Disconnect, then Connect again.
  await page.click('#disconnect');
  await server.waitFor(/CLOSED/, 'the close');
  await page.waitForFunction(() => document.querySelector('#state').textContent === 'offline');
  const logons = server.lines.filter((l) => /ENTERCHAT/.test(l)).length;
  await page.click('#connect');
  await page.waitForFunction(() => document.querySelector('#state').textContent === 'logged on');
  assert.equal(server.lines.filter((l) => /ENTERCHAT/.test(l)).length, logons + 1);

  // A page reload keeps the session and gets the last lines again.
  await page.reload();
  await page.waitForSelector('#console-page:not([hidden])');
  await page.waitForFunction((t) => document.querySelector('#console').textContent.includes(t), {}, literal);

  if (args.screenshot) {
    server.say('talk alice does anyone want to play a ladder game tonight?');
    server.say('whisper bob are you there, robot?');
    await page.waitForFunction(() => document.querySelector('#console').textContent.includes('ladder game'));
    await new Promise((r) => setTimeout(r, 2200)); // one status refresh
    await page.screenshot({ path: args.screenshot });
  }

  assert.deepEqual(dialogs, [], 'a script of a chatter ran');
  assert.deepEqual(pageErrors, [], 'the page reported errors');
  console.log('browser test passed');
}

let status = 0;
try {
  await main();
} catch (e) {
  console.error(e.stack || String(e));
  status = 1;
} finally {
  await cleanUp();
}
process.exit(status);
