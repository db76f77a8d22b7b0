// What the browser tests share: child processes whose output lines can be
// awaited, a robot home with its Config.ini, the loopback Battle.net server,
// the headless robot with its web console, Debian's Chromium through
// puppeteer-core, signing in, and cleaning up everything started, also on
// failure.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import puppeteer from 'puppeteer-core';

export const TIMEOUT = 20000;
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
export const HOSTILE_NAME = '<img/src/onerror=alert(1)>';
export const HOSTILE_LINE = '<script>alert(2)</script><img src=x onerror=alert(3)>';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function parseArgs(need) {
  const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, word, i, all) => {
    if (word.startsWith('--')) pairs.push([word.slice(2), all[i + 1]]);
    return pairs;
  }, []));
  for (const n of need) {
    if (!args[n]) { console.error(`missing --${n}`); process.exit(2); }
  }
  return args;
}

export class Run {
  constructor() {
    this.children = [];
    this.browsers = [];
    this.scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'talvoro-browser-'));
  }

  // A child process whose output lines can be awaited.
  start(program, argv, env, cwd) {
    const child = spawn(program, argv, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'], cwd });
    this.children.push(child);
    child.lines = [];
    child.waiters = [];
    for (const stream of [child.stdout, child.stderr]) {
      readline.createInterface({ input: stream }).on('line', (line) => {
        child.lines.push(line);
        if (process.env.VERBOSE) console.log(path.basename(program) + ': ' + line);
        child.waiters = child.waiters.filter((w) => !w(line));
      });
    }
    child.waitFor = (pattern, what, timeout = TIMEOUT) => new Promise((resolve, reject) => {
      const found = child.lines.find((l) => pattern.test(l));
      if (found) return resolve(found.match(pattern));
      const timer = setTimeout(() => reject(new Error(`no ${what || pattern} from ${path.basename(program)}:\n` +
        child.lines.slice(-20).join('\n'))), timeout);
      child.waiters.push((line) => {
        const m = line.match(pattern);
        if (m) { clearTimeout(timer); resolve(m); }
        return !!m;
      });
    });
    // Only lines that arrive after now.
    child.next = (pattern, what, timeout) => {
      const seen = child.lines.length;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${what || pattern} from ${path.basename(program)}:\n` +
          child.lines.slice(-20).join('\n'))), timeout || TIMEOUT);
        const old = child.lines.slice(seen).find((l) => pattern.test(l));
        if (old) { clearTimeout(timer); return resolve(old.match(pattern)); }
        child.waiters.push((line) => {
          const m = line.match(pattern);
          if (m) { clearTimeout(timer); resolve(m); }
          return !!m;
        });
      });
    };
    child.say = (line) => child.stdin.write(line + '\n');
    child.stopped = new Promise((r) => child.on('exit', r));
    return child;
  }

  async stop(child, signal = 'SIGTERM') {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill(signal);
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await child.stopped;
    clearTimeout(timer);
  }

  async cleanUp() {
    for (const b of this.browsers) await b.close().catch(() => {});
    for (const child of this.children) if (child.exitCode === null) child.kill('SIGTERM');
    await sleep(300);
    for (const child of this.children) if (child.exitCode === null) child.kill('SIGKILL');
    fs.rmSync(this.scratch, { recursive: true, force: true });
  }

  async server(args, extra = []) {
    const server = this.start(args.server, ['--legacy-account', 'Talvoro:Secret1', ...extra]);
    server.port = (await server.waitFor(/^PORT (\d+)/, 'port'))[1];
    return server;
  }

  // A robot home: the shipped Config.ini with `settings` ({"Section/Key": value})
  // written into their sections, and the personality.
  home(args, name, settings) {
    const home = path.join(this.scratch, name);
    fs.mkdirSync(path.join(home, 'Logs'), { recursive: true });
    copyTree(args.personality, path.join(home, 'BotType', 'default'));
    let config = fs.readFileSync(args.config, 'utf8');
    for (const [where, value] of Object.entries(settings)) config = setIni(config, where, value);
    fs.writeFileSync(path.join(home, 'Config.ini'), config);
    return home;
  }

  // The headless robot on `home`, connected, with its web console.
  async robot(args, home, name = 'robot') {
    const env = {};
    for (const v of ['TALVORO_REGISTRY', 'TALVORO_LIB_DIR', 'TALVORO_KEY_DIR', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME'])
      env[v] = path.join(this.scratch, name + '-' + v);
    const robot = this.start(args.robot, ['--home', home, '--news-url', '', '--connect'], env);
    robot.url = (await robot.waitFor(/\[WEB\] Web console on (http:\/\/127\.0\.0\.1:\d+\/)/, 'web console line'))[1];
    robot.token = fs.readFileSync(path.join(home, 'WebToken'), 'utf8').trim();
    robot.home = home;
    return robot;
  }

  async browser() {
    const b = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: true,
      userDataDir: path.join(this.scratch, 'chromium-' + this.browsers.length),
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    this.browsers.push(b);
    return b;
  }
}

// Sets `Section/Key=value` in INI text, adding the key or the section.
export function setIni(text, where, value) {
  const [section, key] = where.split('/');
  const lines = text.split('\n');
  let inside = false, sectionAt = -1, last = -1;
  for (let i = 0; i < lines.length; ++i) {
    const m = lines[i].match(/^\s*\[(.*)\]\s*$/);
    if (m) { inside = m[1].toLowerCase() === section.toLowerCase(); if (inside) { sectionAt = i; last = i; } continue; }
    if (!inside) continue;
    if (lines[i].trim()) last = i;
    if (lines[i].split('=')[0].trim().toLowerCase() === key.toLowerCase()) { lines[i] = `${key}=${value}`; return lines.join('\n'); }
  }
  if (sectionAt < 0) return text.replace(/\n*$/, '\n') + `[${section}]\n${key}=${value}\n`;
  lines.splice(last + 1, 0, `${key}=${value}`);
  return lines.join('\n');
}

export function readIni(file, where) {
  const [section, key] = where.split('/');
  let inside = false;
  for (const line of fs.readFileSync(file, 'utf8').split(/\r?\n/)) {
    const m = line.match(/^\s*\[(.*)\]\s*$/);
    if (m) { inside = m[1].toLowerCase() === section.toLowerCase(); continue; }
    if (inside && line.split('=')[0].trim().toLowerCase() === key.toLowerCase()) return line.slice(line.indexOf('=') + 1);
  }
  return undefined;
}

export function copyTree(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    const a = path.join(from, entry.name), b = path.join(to, entry.name);
    if (entry.isDirectory()) copyTree(a, b); else fs.copyFileSync(a, b);
  }
}

// A page that records dialogs (a chatter's script would open one) and errors.
export async function watchedPage(browser, viewport = { width: 1100, height: 720 }) {
  const page = await (await browser.createBrowserContext()).newPage();
  await page.setViewport(viewport);
  page.dialogs = [];
  page.confirmAnswer = false;
  page.on('dialog', async (d) => {
    page.dialogs.push(d.type() + ': ' + d.message());
    if (d.type() === 'confirm' && page.confirmAnswer) await d.accept(); else await d.dismiss();
  });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/401|Unauthorized|status of 4\d\d/.test(m.text())) page.errors.push(m.text());
  });
  page.setDefaultTimeout(TIMEOUT);
  return page;
}

export async function signIn(page, robot) {
  await page.goto(robot.url);
  await page.waitForSelector('#signin-page:not([hidden])');
  await page.type('#token', robot.token);
  await page.click('#signin button');
  await page.waitForSelector('#console-page:not([hidden])');
}

// Opens a page by its tab (through the menu on a phone).
export async function openPage(page, name) {
  if (await page.$eval('#menu', (m) => getComputedStyle(m).display !== 'none')) {
    await page.click('#menu');
    await page.waitForSelector('#tabs.open');
  }
  await page.click(`#tabs button[data-page="${name}"]`);
  await page.waitForSelector(`#${name}-page:not([hidden])`);
}

// No sideways scrolling: the document is no wider than the window.
export async function assertNoSideways(page, what) {
  const [scroll, width] = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
  assert.ok(scroll <= width, `${what}: ${scroll} px wide in a ${width} px window`);
}

export async function textOf(page, selector) {
  return page.$eval(selector, (e) => e.textContent);
}

export async function waitText(page, selector, text) {
  await page.waitForFunction((s, t) => {
    const e = document.querySelector(s);
    return e && e.textContent.includes(t);
  }, {}, selector, text);
}
