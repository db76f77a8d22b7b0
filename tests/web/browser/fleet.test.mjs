// The Fleet page in Debian's Chromium: a private PostgreSQL server, two
// headless robots keeping their lists in it (each on a loopback Battle.net
// server of its own), and one robot's web console. Both robots are listed
// as up with the lists marked as the fleet's; once one is stopped it is
// shown as down. Exits 77 (skipped) when PostgreSQL is not installed.
//
//   node fleet.test.mjs --robot PATH --server PATH --pg PATH --config PATH --personality DIR
import assert from 'node:assert/strict';
import { Run, parseArgs, watchedPage, signIn, openPage, assertNoSideways } from './harness.mjs';

const args = parseArgs(['robot', 'server', 'pg', 'config', 'personality']);
const run = new Run();

async function robotOn(name, store) {
  const server = await run.start(args.server, ['--legacy-account', `${name}:Secret1`]);
  server.port = (await server.waitFor(/^PORT (\d+)/, 'port'))[1];
  const home = run.home(args, name, {
    'Talvoro/Username': name, 'Talvoro/Password': 'Secret1', 'Talvoro/Server': `127.0.0.1:${server.port}`,
    'Stored/Reconnect': 'False', 'Web/Listen': '127.0.0.1:0', 'Keeper/Enabled': 'True',
    'Keeper/Database': store.address, 'Keeper/PasswordFile': store.passwordFile,
  });
  const robot = await run.robot(args, home, name);
  await server.waitFor(/ENTERCHAT/, 'logon of ' + name);
  return robot;
}

// The Fleet page's rows as {robot, state} once `want` holds for them.
async function fleetRows(page, want) {
  await page.waitForFunction((w) => {
    const rows = [...document.querySelectorAll('#fleet-robots tbody tr')].map((tr) => ({
      robot: tr.querySelector('td[data-label="Robot"]').textContent,
      state: tr.querySelector('td[data-label="State"] .badge').textContent,
    }));
    return rows.length === w.length && w.every(([name, state]) => rows.some((r) => r.robot.includes(name) && r.state.startsWith(state)));
  }, { timeout: 30000 }, want);
}

async function main() {
  const pg = run.start(args.pg, []);
  pg.on('exit', (code) => { if (code === 77) { console.log('PostgreSQL is not installed: skipped'); process.exit(77); } });
  const store = {
    address: (await pg.waitFor(/^ADDRESS (\S+)/, 'the address', 60000))[1],
    passwordFile: (await pg.waitFor(/^PASSWORDFILE (\S+)/, 'the password file'))[1],
  };
  const a = await robotOn('FleetOne', store);
  const b = await robotOn('FleetTwo', store);

  const browser = await run.browser();
  const page = await watchedPage(browser);
  await signIn(page, a);
  await openPage(page, 'fleet');
  await fleetRows(page, [['FleetOne', 'up'], ['FleetTwo', 'up']]);
  assert.ok(await page.$eval('#fleet-robots', (t) => t.textContent.includes('this robot')));
  assert.match(await page.$eval('#fleet-shared', (e) => e.textContent), /bans/);
  await openPage(page, 'users');
  await page.waitForSelector('#list-shared:not([hidden])');

  // The second robot ends: shown as down, the first still up.
  await run.stop(b);
  await openPage(page, 'fleet');
  await fleetRows(page, [['FleetOne', 'up'], ['FleetTwo', 'down']]);

  await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
  await assertNoSideways(page, 'fleet');
  assert.deepEqual(page.dialogs, []);
  assert.deepEqual(page.errors, [], 'the page reported errors');
  console.log('fleet test passed');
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
