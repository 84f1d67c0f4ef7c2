// The help-desk portal as an operator at the browser sees it: Debian's Chromium, driven headless through
// playwright-core, against the built server with its own key, database, operators and uploads.
//
// ctest runs it (tests/CMakeLists.txt); by hand, after scripts/install-deps and a build:
//   VELMOR_BINARY=build/debug/server/velmor-escrow VELMOR_SEAL_TOOL=build/debug/client/seal_tool \
//     node --test tests/browser/portal.test.mjs
// VELMOR_SCREENSHOTS names the folder for the screenshots (default: inside the run's temporary folder,
// which is removed), VELMOR_CHROMIUM the browser (default /usr/bin/chromium).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { chromium } from 'playwright-core';

const run = promisify(execFile);

const BINARY = process.env.VELMOR_BINARY;
const SEAL_TOOL = process.env.VELMOR_SEAL_TOOL;
const CHROMIUM = process.env.VELMOR_CHROMIUM || '/usr/bin/chromium';
const START_LINE = 'Velmor Escrow in ascolto su ';

// Generous for a machine busy with the other test programs; a passing run never waits for it.
const TIMEOUT = 10000;

const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 390, height: 844 };

const ADMIN = { name: 'lbianchi', password: 'Amministra-2026!', who: 'lbianchi (amministratore)' };
const HELPDESK = { name: 'gverdi', password: 'sportello aperto 9', who: 'gverdi' };

// Times of receipt are set in the database after the uploads, so that the listing order (newest first) differs from the
// order of upload and of the ids. T is 15/11/2026 14:30:00 in Rome.
const T = 1794749400;
const OFFICE_KEY = '123456-234567-345678-456789-567890-678901-789012-890123';
// In upload order; `cells` is what the listing shows for the record (without the date).
const RECORDS = [
  {
    name: 'bare',
    volume: '9b2e6f0a-1c3d-4e5f-8a9b-0c1d2e3f4a5b',
    received: T - 86400,
    meta: { hostname: 'NB-MAGAZZINO', username: 'lneri', os: 'Windows 10 Pro 22H2', device_label: '',
            device_model: '', device_serial: '', device_size: 1000000000000 },
    cells: ['lneri', 'NB-MAGAZZINO · Windows 10 Pro 22H2', '— ·   · 1.0 TB'],
  },
  {
    name: 'newest',
    volume: 'c0ffee00-1234-4abc-9def-001122334455',
    received: T,
    meta: { hostname: 'PC-RECEPTION', username: 'ospite', os: 'Windows 11 Pro 23H2', device_label: '<b>USB</b>',
            device_model: 'Kingston DataTraveler', device_serial: 'KT-0042', device_size: 64023257088 },
    cells: ['ospite', 'PC-RECEPTION · Windows 11 Pro 23H2', '<b>USB</b> · Kingston DataTraveler (S/N KT-0042) · 64.0 GB'],
  },
  {
    name: 'office',
    volume: '3f2504e0-4f89-11d3-9a0c-0305e82c3301',
    key: OFFICE_KEY,
    received: T - 2 * 86400,
    meta: { hostname: 'PC-UFFICIO-07', username: 'mrossi', os: 'Windows 11 Pro 23H2', device_label: 'C:',
            device_model: 'Samsung SSD 980', device_serial: 'S64ANX0T123456', device_size: 500107862016 },
    cells: ['mrossi', 'PC-UFFICIO-07 · Windows 11 Pro 23H2', 'C: · Samsung SSD 980 (S/N S64ANX0T123456) · 500.1 GB'],
  },
  {
    name: 'lab',
    volume: '5d6e7f80-91a2-4b3c-8d4e-5f60718293a4',
    received: T - 3600,
    meta: { hostname: 'R&D #3 LAB', username: 'fgallo', os: 'Windows 11 Enterprise', device_label: 'E:',
            device_model: 'WD Elements', device_serial: '', device_size: 2000398934016 },
    cells: ['fgallo', 'R&D #3 LAB · Windows 11 Enterprise', 'E: · WD Elements  · 2.0 TB'],
  },
];
const byName = Object.fromEntries(RECORDS.map((r) => [r.name, r]));
const NEWEST_FIRST = [...RECORDS].sort((a, b) => b.received - a.received);

let tmp;
let screenshots;
let server;
let browser;
const contexts = new Set();

// ---------------------------------------------------------------------------------------------------
// The server: a process of the built binary with its own folder, restarted on the same port and file.

class Server {
  constructor(dir, config) {
    this.dir = dir;
    this.config = config;
    this.proc = null;
  }

  start() {
    return new Promise((resolve, reject) => {
      const proc = spawn(BINARY, ['--config', this.config, 'serve'], {
        cwd: this.dir,
        env: { ...process.env, NO_COLOR: '1' },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      this.proc = proc;
      let seen = '';
      const timer = setTimeout(() => fail(new Error('no start line within 20 s')), 20000);
      const fail = (error) => {
        clearTimeout(timer);
        reject(new Error(`server did not start: ${error.message}\n${seen}`));
      };
      const watch = (chunk) => {
        seen += chunk.toString();
        if (seen.includes(START_LINE)) {
          clearTimeout(timer);
          resolve();
        }
      };
      proc.stdout.on('data', watch);
      proc.stderr.on('data', watch);
      proc.on('error', fail);
      proc.on('exit', (code, signal) => fail(new Error(`exited with ${code ?? signal}`)));
    });
  }

  async stop() {
    const proc = this.proc;
    if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
    const exited = new Promise((resolve) => proc.once('exit', resolve));
    proc.kill('SIGINT');
    const timer = setTimeout(() => proc.kill('SIGKILL'), 10000);
    await exited;
    clearTimeout(timer);
  }

  async restart() {
    await this.stop();
    await this.start();
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// `keygen` prints comment lines and the two key texts: the private one first, then the public one.
async function keygen() {
  const { stdout } = await run(BINARY, ['keygen']);
  const keys = stdout.split('\n').filter((line) => line !== '' && !line.startsWith('#'));
  assert.equal(keys.length, 2, `unexpected keygen output:\n${stdout}`);
  return { privateKey: keys[0], publicKey: keys[1] };
}

async function upload(record) {
  const args = ['--metadata', JSON.stringify(record.meta)];
  if (record.key) args.push('--recovery-key', record.key);
  const { stdout } = await run(SEAL_TOOL, [...args, server.publicKey, record.volume]);
  const answer = await fetch(`${server.origin}/api/v1/escrow`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${server.token}` },
    body: stdout,
  });
  const body = await answer.text();
  assert.equal(answer.status, 201, `upload of ${record.name}: ${body}`);
  record.id = JSON.parse(body).receipt;
}

// ---------------------------------------------------------------------------------------------------
// Pages: every page of the run is watched for script errors and policy violations.

// Chromium reports every fetch answered with an HTTP error status as a console error ("Failed to load
// resource: the server responded with a status of 401 (Unauthorized)"), although the page neither threw
// nor logged anything. This run provokes such answers on purpose from the portal API: 401 at start
// without a session, for a wrong password and after a restart, 400 for a reason of blanks. Those
// messages are accepted for paths under /helpdesk/ with status 400 or 401 only. Any other console error
// (a failing stylesheet, script or emblem, a 403, 404 or 5xx, a script's own error), every uncaught
// exception and every Content-Security-Policy violation is a fault of the page.
const EXPECTED_STATUS = /^Failed to load resource: the server responded with a status of (400|401) /;

function expectedNetworkMessage(message) {
  if (!EXPECTED_STATUS.test(message.text())) return false;
  const url = message.location()?.url ?? '';
  return url.startsWith(`${server.origin}/helpdesk/`);
}

async function newPage(viewport) {
  const context = await browser.newContext({ viewport, locale: 'it-IT', timezoneId: 'Europe/Rome' });
  contexts.add(context);
  context.setDefaultTimeout(TIMEOUT);
  const problems = [];
  // The policy's own report, independent of how the console words it.
  await context.exposeBinding('velmorPolicyViolation', (_source, text) => problems.push(`CSP: ${text}`));
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.velmorPolicyViolation(`${e.violatedDirective} blocked ${e.blockedURI || 'inline'} (${e.sourceFile}:${e.lineNumber})`);
    });
  });
  const page = await context.newPage();
  page.on('console', (message) => {
    if (message.type() === 'error' && !expectedNetworkMessage(message)) {
      problems.push(`console: ${message.text()} (${message.location()?.url ?? ''})`);
    }
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()} ${request.failure()?.errorText}`));
  // API requests as the server received them, for checks on what the page sent.
  page.requests = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname.startsWith('/helpdesk/')) page.requests.push(request);
  });
  page.problems = problems;
  return page;
}

// The problems are taken before closing: closing aborts whatever the page still had under way.
async function closePage(page) {
  const problems = [...page.problems];
  const context = page.context();
  await context.close();
  contexts.delete(context);
  assert.deepEqual(problems, [], 'console errors or policy violations on the page');
}

function apiRequests(page, pathname) {
  return page.requests.filter((r) => new URL(r.url()).pathname === pathname);
}

async function shoot(page, name) {
  await page.screenshot({ path: path.join(screenshots, `${name}.png`) });
}

// Polls `check` (which asserts) until it passes, then returns; after `timeout` its last failure is thrown.
async function until(check, timeout = TIMEOUT) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > end) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, 40));
  }
}

const text = (page, selector) => page.locator(selector).textContent();
const visible = (page, selector) => page.locator(selector).isVisible();
const dialogOpen = (page) => page.locator('#reveal-dlg').evaluate((d) => d.open);

// A dialog's close event is queued as a task of its own after the dialog has closed, so the key may
// still be in the page for that one turn; it must be gone once the event has run.
async function untilClosedAndForgotten(page, message) {
  await until(async () => {
    assert.equal(await dialogOpen(page), false, 'dialog open');
    assert.equal(await text(page, '#reveal-key'), '', message);
  });
}

async function assertViews(page, { signedIn }) {
  await until(async () => {
    assert.equal(await visible(page, '#login-view'), !signedIn, 'login view');
    assert.equal(await visible(page, '#app-view'), signedIn, 'application view');
    assert.equal(await visible(page, '#who'), signedIn, 'who');
    assert.equal(await visible(page, '#logout'), signedIn, 'logout button');
  });
}

// The listing as shown: per row the date, user, computer and device cells, the volume and the button.
async function listing(page) {
  return page.locator('#rows tr').evaluateAll((rows) =>
    rows.map((row) => ({
      cells: [...row.cells].slice(0, 4).map((cell) => cell.textContent),
      volume: row.cells[4]?.textContent,
      volumeMono: row.cells[4]?.classList.contains('mono'),
      button: row.cells[5]?.querySelector('button')?.textContent,
    })),
  );
}

async function assertListed(page, records) {
  await until(async () => {
    const rows = await listing(page);
    assert.deepEqual(rows.map((r) => r.cells.slice(1)), records.map((r) => r.cells));
    assert.deepEqual(rows.map((r) => r.volume), records.map((r) => r.volume));
  });
  assert.equal(await visible(page, '#empty'), false, '"Nessun risultato." shown beside rows');
}

async function login(page, user) {
  await page.fill('#lu', user.name);
  await page.fill('#lp', user.password);
  await page.click('#login-form button[type=submit]');
  await assertViews(page, { signedIn: true });
}

async function signedIn(user, viewport = WIDE) {
  const page = await newPage(viewport);
  await page.goto(server.origin);
  await assertViews(page, { signedIn: false });
  await login(page, user);
  await assertListed(page, NEWEST_FIRST);
  return page;
}

async function search(page, q) {
  await page.fill('#q', q);
  await page.click('#search-form button[type=submit]');
}

function rowButton(page, record) {
  return page.locator('#rows tr').filter({ hasText: record.volume }).locator('button');
}

async function openDialog(page, record) {
  await rowButton(page, record).click();
  await until(async () => assert.equal(await dialogOpen(page), true, 'dialog open'));
}

// ---------------------------------------------------------------------------------------------------

before(async () => {
  assert.ok(BINARY && SEAL_TOOL, 'VELMOR_BINARY and VELMOR_SEAL_TOOL must name the built programs');
  tmp = await mkdtemp(path.join(os.tmpdir(), 'velmor-browser-'));
  screenshots = process.env.VELMOR_SCREENSHOTS || path.join(tmp, 'screenshots');
  await mkdir(screenshots, { recursive: true });

  const { privateKey, publicKey } = await keygen();
  await writeFile(path.join(tmp, 'server.key'), `${privateKey}\n`);
  const port = await freePort();
  const token = crypto.randomBytes(32).toString('hex');
  const config = path.join(tmp, 'velmor-escrow.toml');
  // secure_cookies keeps its default: Chromium keeps a Secure cookie from http://127.0.0.1, which it
  // counts as a secure context.
  await writeFile(config, [
    `listen = "127.0.0.1:${port}"`,
    `database = "${path.join(tmp, 'velmor-escrow.db')}"`,
    `private_key_file = "${path.join(tmp, 'server.key')}"`,
    `enrollment_token_sha256 = ["${crypto.createHash('sha256').update(token).digest('hex')}"]`,
    '',
  ].join('\n'));

  for (const [user, role] of [[ADMIN, ['admin']], [HELPDESK, []]]) {
    await run(BINARY, ['--config', config, 'user-add', user.name, ...role], {
      cwd: tmp,
      env: { ...process.env, VELMOR_ESCROW_PASSWORD: user.password },
    });
  }

  server = new Server(tmp, config);
  // A run that ends abruptly must not leave the server behind.
  process.on('exit', () => server.proc?.kill('SIGKILL'));
  Object.assign(server, { publicKey, token, origin: `http://127.0.0.1:${port}`, db: path.join(tmp, 'velmor-escrow.db') });
  await server.start();
  for (const record of RECORDS) await upload(record);
  const updates = RECORDS.map((r) => `UPDATE escrow SET received_unix = ${r.received} WHERE id = ${r.id};`);
  await run('sqlite3', ['-cmd', '.timeout 5000', server.db, updates.join(' ')]);

  // No sandbox: the tests may run as root. Containers often have a small /dev/shm.
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-dev-shm-usage'] });
});

after(async () => {
  for (const context of contexts) await context.close().catch(() => {});
  await browser?.close();
  await server?.stop();
  if (tmp) await rm(tmp, { recursive: true, force: true });
});

// ---------------------------------------------------------------------------------------------------

test('login view at first load; a wrong password keeps the inputs; the right one lists the newest records', async () => {
  const page = await newPage(WIDE);
  await page.goto(server.origin);
  await assertViews(page, { signedIn: false });
  assert.equal(await text(page, '#login-err'), '');
  await shoot(page, 'login-1280');

  await page.fill('#lu', ADMIN.name);
  await page.fill('#lp', 'not the password');
  await page.click('#login-form button[type=submit]');
  await until(async () => assert.equal(await text(page, '#login-err'), 'credenziali non valide'));
  await assertViews(page, { signedIn: false });
  assert.equal(await page.inputValue('#lu'), ADMIN.name);
  assert.equal(await page.inputValue('#lp'), 'not the password');

  await page.fill('#lp', ADMIN.password);
  await page.click('#login-form button[type=submit]');
  await assertViews(page, { signedIn: true });
  assert.equal(await text(page, '#who'), ADMIN.who);
  assert.equal(await page.inputValue('#lp'), '', 'password input emptied');
  assert.equal(await visible(page, '#audit-tab'), true, 'audit tab for an administrator');

  // The newest records, without a search by the operator: one request, for the empty text.
  await assertListed(page, NEWEST_FIRST);
  const searches = apiRequests(page, '/helpdesk/api/escrows');
  assert.equal(searches.length, 1);
  assert.equal(new URL(searches[0].url()).searchParams.get('q'), '');

  const rows = await listing(page);
  assert.equal(rows[0].cells[0], '15/11/2026, 14:30:00', 'time of receipt in the it-IT form, local time');
  assert.ok(rows.every((r) => r.volumeMono), 'volume cells in the monospace class');
  assert.ok(rows.every((r) => r.button === 'Chiave…'));
  // A label holding markup is shown as text, never parsed.
  assert.equal(await page.locator('#rows b').count(), 0);
  await shoot(page, 'app-1280');
  await closePage(page);
});

test('a search text holding "&", "#" and blanks reaches the server intact; no match shows "Nessun risultato."', async () => {
  const page = await signedIn(ADMIN);

  // Sent unencoded, the text would reach the server as "R" (the rest a second parameter and a
  // fragment), and "R" matches other records too.
  await search(page, 'R&D #3');
  await assertListed(page, [byName.lab]);
  const sent = apiRequests(page, '/helpdesk/api/escrows').at(-1);
  assert.equal(new URL(sent.url()).searchParams.get('q'), 'R&D #3');

  await search(page, 'nessun-record-corrisponde');
  await until(async () => {
    assert.equal(await page.locator('#rows tr').count(), 0);
    assert.equal(await visible(page, '#empty'), true);
  });
  assert.equal(await text(page, '#empty'), 'Nessun risultato.');

  await search(page, '');
  await assertListed(page, NEWEST_FIRST);
  await closePage(page);
});

test('a disclosure: the browser checks the reason, the server refuses blanks, the key shows as uploaded, and the audit view has its row', async () => {
  const page = await signedIn(ADMIN);
  const office = byName.office;
  const reveal = `/helpdesk/api/escrows/${office.id}/reveal`;

  await openDialog(page, office);
  assert.equal(await text(page, '#reveal-target'),
    `C: — mrossi@PC-UFFICIO-07 — volume ${office.volume}`);
  assert.equal(await visible(page, '#reveal-result'), false);
  assert.equal(await visible(page, '#reveal-go'), true);

  // Four characters: the browser's own check stops the form, nothing is sent.
  await page.fill('#rr', 'abcd');
  await page.click('#reveal-go');
  assert.equal(await page.locator('#rr').evaluate((t) => t.validity.tooShort), true);
  assert.equal(await dialogOpen(page), true);

  // Five blanks pass the browser and are refused by the server; the dialog stays open.
  await page.fill('#rr', '     ');
  await page.click('#reveal-go');
  await until(async () => assert.equal(await text(page, '#reveal-err'), 'indicare una motivazione'));
  assert.equal(await dialogOpen(page), true);
  assert.equal(await visible(page, '#reveal-result'), false);
  const sent = apiRequests(page, reveal);
  assert.equal(sent.length, 1, 'only the reason of blanks reached the server');
  assert.deepEqual(sent[0].postDataJSON(), { reason: '     ', ticket: '' });

  await page.fill('#rt', 'INC0012345');
  await page.fill('#rr', 'utente bloccato fuori sede');
  await page.click('#reveal-go');
  await until(async () => assert.equal(await text(page, '#reveal-key'), OFFICE_KEY));
  assert.equal(await visible(page, '#reveal-result'), true);
  assert.equal(await visible(page, '#reveal-go'), false);
  assert.equal(await text(page, '#reveal-err'), '');
  await shoot(page, 'dialog-1280');

  await page.click('#reveal-close');
  await untilClosedAndForgotten(page, 'key left in the page after "Chiudi"');

  // A second opening starts clean: the earlier result is hidden until a new disclosure.
  await openDialog(page, office);
  assert.equal(await visible(page, '#reveal-result'), false);
  assert.equal(await visible(page, '#reveal-go'), true);
  assert.equal(await page.inputValue('#rt'), '');
  assert.equal(await page.inputValue('#rr'), '');
  assert.equal(await text(page, '#reveal-err'), '');
  await page.fill('#rr', 'seconda verifica');
  await page.click('#reveal-go');
  await until(async () => assert.equal(await visible(page, '#reveal-result'), true));
  assert.equal(await text(page, '#reveal-key'), OFFICE_KEY);
  // Closed by the browser (Escape) instead of "Chiudi": the key leaves the page all the same, and the
  // next opening hides the result.
  await page.keyboard.press('Escape');
  await untilClosedAndForgotten(page, 'key left in the page after Escape');
  await openDialog(page, byName.bare);
  assert.equal(await visible(page, '#reveal-result'), false);
  assert.equal(await text(page, '#reveal-target'), `Dispositivo — lneri@NB-MAGAZZINO — volume ${byName.bare.volume}`);
  await page.click('#reveal-close');
  await until(async () => assert.equal(await dialogOpen(page), false));

  // The audit view: the disclosure's row, the failed login of another name, each fetched anew.
  const searchesBefore = apiRequests(page, '/helpdesk/api/escrows').length;
  await page.click('#audit-tab');
  await until(async () => {
    assert.equal(await visible(page, '#tab-audit'), true);
    assert.equal(await visible(page, '#tab-keys'), false);
  });
  assert.equal(await page.locator('#audit-tab').evaluate((b) => b.classList.contains('active')), true);
  assert.equal(await page.locator('.tab[data-tab=keys]').evaluate((b) => b.classList.contains('active')), false);
  const auditRow = (detail) => page.locator('#audit-rows tr').filter({ hasText: detail });
  const detail = 'ticket=INC0012345 motivo=utente bloccato fuori sede';
  await until(async () => assert.equal(await auditRow(detail).count(), 1));
  const cells = await auditRow(detail).locator('td').evaluateAll((tds) =>
    tds.map((td) => ({ text: td.textContent, mono: td.classList.contains('mono') })));
  assert.match(cells[0].text, /^\d{1,2}\/\d{1,2}\/\d{4}, \d{2}:\d{2}:\d{2}$/);
  assert.deepEqual(cells.slice(1), [
    { text: ADMIN.name, mono: false },
    { text: 'reveal', mono: false },
    { text: office.volume, mono: true },
    { text: detail, mono: false },
    { text: '127.0.0.1', mono: false },
  ]);
  // The upload's row names the label with its markup, as text.
  assert.equal(await page.locator('#audit-rows b').count(), 0);
  assert.equal(await auditRow('ospite@PC-RECEPTION <b>USB</b>').count(), 1);

  await page.click('.tab[data-tab=keys]');
  await until(async () => assert.equal(await visible(page, '#tab-keys'), true));
  assert.equal(await visible(page, '#tab-audit'), false);
  assert.equal(apiRequests(page, '/helpdesk/api/escrows').length, searchesBefore, 'the keys tab starts no search');

  const refused = await fetch(`${server.origin}/helpdesk/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Velmor-Portal': '1' },
    body: JSON.stringify({ username: 'sconosciuto', password: 'qualsiasi' }),
  });
  assert.equal(refused.status, 401);
  await page.click('#audit-tab');
  await until(async () => assert.equal(
    await page.locator('#audit-rows tr').filter({ hasText: 'sconosciuto' }).count(), 1));
  assert.equal(apiRequests(page, '/helpdesk/api/audit').length, 2);
  await closePage(page);
});

test('a helpdesk operator in a narrow window: no audit tab, the name alone, and a key disclosed', async () => {
  const page = await newPage(NARROW);
  await page.goto(server.origin);
  await assertViews(page, { signedIn: false });
  await shoot(page, 'login-390');
  await login(page, HELPDESK);
  await assertListed(page, NEWEST_FIRST);
  assert.equal(await text(page, '#who'), HELPDESK.who);
  assert.equal(await visible(page, '#audit-tab'), false);
  assert.equal(await visible(page, '.tab[data-tab=keys]'), true);
  await shoot(page, 'app-390');

  await openDialog(page, byName.office);
  await page.fill('#rt', 'INC0012399');
  await page.fill('#rr', 'richiesta telefonica');
  await page.click('#reveal-go');
  await until(async () => assert.equal(await text(page, '#reveal-key'), OFFICE_KEY));
  await shoot(page, 'dialog-390');
  await page.click('#reveal-close');
  await closePage(page);
});

test('a key does not outlive its session, nor a dialog closed while its answer was on the way', async () => {
  const page = await signedIn(HELPDESK);
  const office = byName.office;
  const reveal = `/helpdesk/api/escrows/${office.id}/reveal`;

  // Signing out with the key on screen. The modal dialog keeps the pointer off the button, so the
  // click is delivered to the button itself: what is under test is the page's sign-out.
  await openDialog(page, office);
  await page.fill('#rr', 'verifica prima di uscire');
  await page.click('#reveal-go');
  await until(async () => assert.equal(await text(page, '#reveal-key'), OFFICE_KEY));
  await page.locator('#logout').dispatchEvent('click');
  await assertViews(page, { signedIn: false });
  assert.equal(await text(page, '#reveal-key'), '', 'key left in the page after signing out');
  assert.equal(await visible(page, '#reveal-result'), false);
  await page.click('#reveal-close');
  await until(async () => assert.equal(await dialogOpen(page), false));

  // The answer is held back until the operator has closed the dialog with Escape.
  await login(page, HELPDESK);
  let reached;
  let release;
  const routed = new Promise((resolve) => { reached = resolve; });
  const held = new Promise((resolve) => { release = resolve; });
  await page.route(`**${reveal}`, async (route) => {
    reached();
    await held;
    await route.continue();
  });
  await openDialog(page, office);
  await page.fill('#rr', 'risposta in ritardo');
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === reveal);
  await page.click('#reveal-go');
  await routed;
  await page.keyboard.press('Escape');
  await until(async () => assert.equal(await dialogOpen(page), false));
  release();
  const answer = await answered;
  assert.equal(answer.status(), 200, 'the key was disclosed, and audited');
  await answer.finished();
  // The page has had its turn with the answer.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
  assert.equal(await text(page, '#reveal-key'), '', 'key shown in a closed dialog');
  await closePage(page);
});

test('a reload keeps a live session; logging out returns to the login view and ends the session', async () => {
  const page = await signedIn(HELPDESK);
  const [cookie] = (await page.context().cookies()).filter((c) => c.name === 'velmor_session');
  assert.ok(cookie, 'session cookie');

  page.requests.length = 0;
  await page.reload();
  await assertViews(page, { signedIn: true });
  await assertListed(page, NEWEST_FIRST);
  assert.equal(await text(page, '#who'), HELPDESK.who);
  assert.equal(apiRequests(page, '/helpdesk/login').length, 0, 'no new login');

  await page.click('#logout');
  await assertViews(page, { signedIn: false });
  assert.equal(apiRequests(page, '/helpdesk/logout').length, 1);
  assert.deepEqual((await page.context().cookies()).filter((c) => c.name === 'velmor_session'), []);
  const stale = await fetch(`${server.origin}/helpdesk/api/me`, {
    headers: { Cookie: `velmor_session=${cookie.value}` },
  });
  assert.equal(stale.status, 401, 'the session ended on the server');

  await page.reload();
  await assertViews(page, { signedIn: false });
  await closePage(page);
});

test('a 401 in the middle of a session (server restarted) returns to the login view', async () => {
  // Three open sessions, each about to make another kind of request.
  const searching = await signedIn(ADMIN);
  const auditing = await signedIn(ADMIN);
  const disclosing = await signedIn(HELPDESK, NARROW);
  await openDialog(disclosing, byName.lab);
  await disclosing.fill('#rr', 'verifica dopo il riavvio');

  await server.restart();

  await search(searching, 'PC');
  await assertViews(searching, { signedIn: false });
  await auditing.click('#audit-tab');
  await assertViews(auditing, { signedIn: false });
  await disclosing.click('#reveal-go');
  await assertViews(disclosing, { signedIn: false });
  await until(async () => assert.equal(await text(disclosing, '#reveal-err'), 'sessione scaduta'));
  assert.equal(await visible(disclosing, '#reveal-result'), false);

  // Signing in again on the restarted server works from the same page, and lists the records that
  // match the search text still in its box.
  await login(searching, ADMIN);
  await assertListed(searching, [byName.newest, byName.office]);

  for (const page of [searching, auditing, disclosing]) await closePage(page);
});
