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
import { Run, parseArgs, watchedPage, openPage, sleep, HOSTILE_NAME, HOSTILE_LINE } from './harness.mjs';

const args = parseArgs(['robot', 'server', 'config', 'personality']);
const run = new Run();

async function main() {
  const server = await run.server(args);
  const home = run.home(args, 'home', {
    'Talvoro/Username': 'Talvoro', 'Talvoro/Password': 'Secret1', 'Talvoro/Server': `127.0.0.1:${server.port}`,
    'Stored/Reconnect': 'False', 'Web/Listen': '127.0.0.1:0',
  });
  const robot = await run.robot(args, home);
  const url = robot.url, token = robot.token;
  await server.waitFor(/ENTERCHAT/, 'logon');
  assert.ok(!robot.lines.some((l) => l.includes(token)), 'the token was written on the console');

  const browser = await run.browser();
  const page = await watchedPage(browser);

  // Sign in: a wrong token is refused, the right one opens the console.
  await page.goto(url);
  await page.waitForSelector('#signin-page:not([hidden])');
  await page.type('#token', 'not-the-token');
  await page.click('#signin button');
  await page.waitForFunction(() => document.querySelector('#signin-error').textContent.includes('wrong token'));
  await sleep(1100); // the slow-down after one failure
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
  await openPage(page, 'channel');
  await page.waitForFunction((n) => [...document.querySelectorAll('#roster .name')].some((e) => e.textContent === n), {}, HOSTILE_NAME);
  assert.equal(await page.$$eval('#roster img', (found) => found.length), 0);
  await openPage(page, 'console');
  // The robot ignores talk within half a second of the same user's join.
  await sleep(700);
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
    await sleep(2200); // one status refresh
    await page.screenshot({ path: args.screenshot });
  }

  assert.deepEqual(page.dialogs, [], 'a script of a chatter ran');
  assert.deepEqual(page.errors, [], 'the page reported errors');
  console.log('browser test passed');
}

let status = 0;
try {
  await main();
} catch (e) {
  console.error(e.stack || String(e));
  status = 1;
} finally {
  await run.cleanUp();
}
process.exit(status);
