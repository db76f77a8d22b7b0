// N signed-in pages of the web console in Debian's Chromium, each in a
// context of its own (its own session), watching the live console until
// standard input ends or SIGTERM. For the web flood benchmark.
//
//   node watchers.mjs --url http://127.0.0.1:PORT/ --token-file FILE [--pages 5] [--show channel|console]
// Each page shows the live roster by default (its console still takes every
// line); --show console shows the console instead.
// Prints "WATCHING n" once every page shows what it watches, and at the end
// "SEEN page lines" (the number of the last line each page shows).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const pages = Number(args.pages || 5);
const show = args.show || 'channel';
const token = fs.readFileSync(args['token-file'], 'utf8').trim();
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'talvoro-watchers-'));
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  userDataDir: profile,
  handleSIGTERM: false,
  handleSIGINT: false,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    // Pages in the background keep running their timers and sockets.
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows'],
});
const open = [];
let finished = false;
async function finish() {
  if (finished) return;
  finished = true;
  for (const [i, page] of open.entries()) {
    // The console draws what it got once it is shown.
    const last = await page.evaluate(() => {
      document.querySelector('#tabs button[data-page="console"]').click();
      return Number(document.querySelector('#console').lastElementChild?.dataset.n || 0);
    }).catch(() => -1);
    console.log(`SEEN ${i + 1} ${last}`);
  }
  await browser.close().catch(() => {});
  fs.rmSync(profile, { recursive: true, force: true });
  process.exit(0);
}
process.on('SIGTERM', finish);
process.stdin.on('end', finish);
process.stdin.resume();

for (let i = 0; i < pages; ++i) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.setDefaultTimeout(30000);
  await page.goto(args.url + '#' + show);
  await page.waitForSelector('#token');
  await page.type('#token', token);
  await page.click('#signin button');
  await page.waitForSelector(`#${show}-page:not([hidden])`);
  if (show === 'channel') await page.waitForFunction(() => document.querySelector('#roster').childElementCount > 0);
  else await page.waitForFunction(() => document.querySelector('#console').childElementCount > 0);
  open.push(page);
}
console.log(`WATCHING ${open.length}`);
