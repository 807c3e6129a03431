// How long the manager page takes to draw, in Debian's chromium and in
// WebKitGTK inside the real window, with 200 installed packs and a store of
// `--store` packs (scenario.mjs has the pages and the series):
//   - start to store: from the start (the program's launch in the window,
//     the page's load in chromium) until the store's cards are on the page,
//     the installed packs and the catalog coming through the page's own
//     calls (in the window from the packs folder and a catalog server on
//     127.0.0.1);
//   - first draw: the store section drawn when the store's answer arrives;
//   - click redraws: the account menu opened and closed, `--clicks` times;
//   - progress redraws: `--draws` "pack-progress" events, `--rate` a second,
//     on the busy page (50 queue items, one installing, and a download);
//   - whole redraws: `--full` redraws of the busy page that change nothing.
//
//   bench/page/run.sh [--engine chromium|webkit|both] [--store 50] [--clicks 300]
//                     [--firsts 5] [--draws 2000] [--rate 40] [--full 400]
//
// run.sh builds the release program that the WebKitGTK run starts (through
// WebKitWebDriver, under an Xvfb of its own) and installs the page tests'
// node modules (playwright-core, for chromium); `--program PATH` names
// another build of kestrova-manager and `--ui DIR` another page folder for
// chromium, to compare two versions of the page on one machine.
//
// Targets, in both engines: progress redraws median <= 4 ms and p99 <= 16
// ms; click redraws p99 <= 50 ms and the first draw <= 500 ms up to 2,000
// store packs; beyond that click redraws p99 <= 100 ms and the store on the
// page within 5 s of the start. WebKitGTK's page clock counts whole
// milliseconds, so its samples are whole numbers; the mean shows what lies
// between. The command ends non-zero when an engine can't be driven, the
// page raises an error or its state changes under the benchmark; missed
// targets are printed as such.
import {spawn} from 'node:child_process';
import {mkdtempSync, mkdirSync, rmSync, writeFileSync} from 'node:fs';
import http from 'node:http';
import {createServer} from 'node:net';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

import {defaultRules, installBridge} from '../../tests/page/bridge.mjs';
import {launchBrowser} from '../../tests/page/harness.mjs';
import {startServer} from '../../tests/page/server.mjs';
import {coverPng, fixture, scenario} from './scenario.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const ENGINE = arg('--engine', 'both');
const STORE = Number(arg('--store', 50));
const OPTIONS = {draws: Number(arg('--draws', 2000)), rate: Number(arg('--rate', 40)),
  full: Number(arg('--full', 400)), clicks: Number(arg('--clicks', 300)),
  firsts: Number(arg('--firsts', 5))};
const PROGRAM = resolve(arg('--program', join(ROOT, 'build-bench/bin/kestrova-manager')));
// The page folder that chromium is served (another copy of ui/, to compare).
const UI = resolve(arg('--ui', join(ROOT, 'ui')));
if (!['chromium', 'webkit', 'both'].includes(ENGINE)) throw new Error(`unknown engine ${ENGINE}`);
// How long the store may take to come after the start before the run fails.
const START_LIMIT_MS = Number(process.env.KV_BENCH_START_LIMIT_MS || 600000);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polled in the page until the store's cards are there: when they were
// first seen, by the wall clock, or 0.
const STORE_SEEN = 'try { return document.querySelector(\'[data-k^="s:"]\') && S.catalog && ' +
    '!S.catalogLoading ? Date.now() : 0; } catch (e) { return 0; }';

const STORE_STATE = 'try { return JSON.stringify([document.readyState, S.catalogLoading, ' +
    'S.catalogError, S.catalog && S.catalog.packs.length]); } catch (e) { return String(e); }';

// `poll` (script) runs a script in the page.
async function waitForStore(poll, started) {
  for (;;) {
    const seen = await poll(STORE_SEEN);
    if (seen) return seen - started;
    if (Date.now() - started > START_LIMIT_MS) {
      throw new Error('the store did not show: ' + await poll(STORE_STATE));
    }
    await sleep(20);
  }
}

async function inChromium(data) {
  const server = await startServer(UI);
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({viewport: {width: 1040, height: 760}});
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(installBridge, {...defaultRules(),
      list_packs: {value: data.installed},
      store_catalog: {value: {packs: data.store, storeUrl: data.storeUrl}},
      account_info: {value: data.account}});
    const started = Date.now();
    await page.goto(server.url, {waitUntil: 'commit'});
    const startToStore = await waitForStore((script) => page.evaluate(`(() => { ${script} })()`).catch(() => 0), started);
    await page.waitForFunction(() => S.catalog !== null && S.product !== null);
    const result = await page.evaluate(scenario, {data, ...OPTIONS});
    result.startToStore = startToStore;
    result.errors = errors;
    await context.close();
    return result;
  } finally {
    await browser.close();
    await server.close();
  }
}

function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const {port} = s.address();
      s.close(() => ok(port));
    });
  });
}

// A child process that is ended (and waited for) by `stop`.
function start(argv, options) {
  const child = spawn(argv[0], argv.slice(1), {stdio: ['ignore', 'pipe', 'pipe'], ...options});
  const ended = new Promise((r) => child.once('exit', r));
  child.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await Promise.race([ended, sleep(10000)]);
  };
  return child;
}

function firstLine(stream, what) {
  return new Promise((ok, fail) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error(`${what} did not start`)), 30000);
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        ok(text.slice(0, end).trim());
      }
    });
  });
}

// The W3C WebDriver protocol, the few requests needed here. Through
// node:http, which waits for an answer as long as the scenario runs (fetch
// gives up after five minutes).
function webdriver(base, method, path, body) {
  const data = body === undefined ? null : JSON.stringify(body);
  return new Promise((ok, fail) => {
    const request = http.request(base + path, {method, headers: data === null ? {} :
      {'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data)}}, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        let answer;
        try {
          answer = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch (e) {
          fail(new Error(`WebDriver ${method} ${path}: ${e.message}`));
          return;
        }
        if (response.statusCode >= 400) {
          const v = answer.value || {};
          fail(new Error(`WebDriver ${method} ${path}: ${v.error} ${v.message}`));
        } else {
          ok(answer.value);
        }
      });
      response.on('error', fail);
    });
    request.on('error', fail);
    request.end(data === null ? undefined : data);
  });
}

// The installed packs of the fixture as pack folders in `packs`, as the
// installer leaves them: pack.json, a presets folder with one sub-folder
// per category, and the cover picture of those that have one.
function writePacks(packs, installed) {
  installed.forEach((p, n) => {
    const dir = join(packs, p.id);
    for (const category of p.categories) mkdirSync(join(dir, 'presets', category), {recursive: true});
    writeFileSync(join(dir, 'pack.json'), JSON.stringify({id: p.id, name: p.name, version: p.version}));
    for (let i = 0; i < 3; i++) writeFileSync(join(dir, 'presets', p.categories[i % 2], `p${i}.json`), '{}');
    if (p.cover) writeFileSync(join(dir, 'cover.png'), coverPng(n));
  });
}

// The store's catalog on 127.0.0.1, at /catalog.
async function catalogServer(catalog) {
  const body = JSON.stringify(catalog);
  const server = http.createServer((req, res) => {
    res.writeHead(req.url === '/catalog' ? 200 : 404, {'Content-Type': 'application/json'});
    res.end(req.url === '/catalog' ? body : '{}');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {url: `http://127.0.0.1:${server.address().port}/catalog`,
    close: () => new Promise((r) => {
      server.closeAllConnections();
      server.close(r);
    })};
}

async function inWebKit(data) {
  const work = mkdtempSync(join(tmpdir(), 'kv-draw-bench-'));
  const children = [];
  const logs = [];
  const store = await catalogServer({packs: data.store, storeUrl: data.storeUrl});
  try {
    const xvfb = start(['/usr/bin/Xvfb', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp',
      '-displayfd', '1']);
    children.push(xvfb);
    const display = ':' + await firstLine(xvfb.stdout, 'Xvfb');
    for (const d of ['run', 'home', 'local', 'appdata', 'programs']) mkdirSync(join(work, d), {mode: 0o700});
    writePacks(join(work, 'local/Kestrova/packs'), data.installed);
    const env = {
      PATH: process.env.PATH || '/usr/bin:/bin',
      DISPLAY: display,
      KV_TEST_AUTOMATION: '1',
      XDG_RUNTIME_DIR: join(work, 'run'),
      HOME: join(work, 'home'),
      XDG_CACHE_HOME: join(work, 'home/.cache'),
      XDG_DATA_HOME: join(work, 'home/.local/share'),
      XDG_CONFIG_HOME: join(work, 'home/.config'),
      LOCALAPPDATA: join(work, 'local'),
      APPDATA: join(work, 'appdata'),
      ProgramFiles: join(work, 'programs'),
      NO_AT_BRIDGE: '1',
      KV_CATALOG_URL: store.url,
    };
    const port = await freePort();
    const driver = start(['/usr/bin/WebKitWebDriver', '--port=' + port], {env, cwd: work});
    children.push(driver);
    driver.stderr.on('data', (chunk) => logs.push(String(chunk)));
    const base = 'http://127.0.0.1:' + port;
    for (let tries = 0; ; tries++) {
      try {
        await webdriver(base, 'GET', '/status');
        break;
      } catch (e) {
        if (tries > 600) throw new Error('WebKitWebDriver did not start');
        await sleep(50);
      }
    }
    const started = Date.now();
    const session = await webdriver(base, 'POST', '/session', {capabilities: {alwaysMatch: {
      'webkitgtk:browserOptions': {binary: PROGRAM, args: []}}}});
    const path = '/session/' + session.sessionId;
    try {
      await webdriver(base, 'POST', path + '/timeouts', {script: 3600000});
      const run = (body, args = []) =>
        webdriver(base, 'POST', path + '/execute/sync', {script: body, args});
      const startToStore = await waitForStore((script) => run(script).catch(() => 0), started);
      const end = Date.now() + 60000;
      while (!await run('try { return document.readyState === "complete" && S.product !== null && ' +
          'S.catalog !== null && S.catalog.packs.length === ' + data.store.length + '; } ' +
          'catch (e) { return false; }')) {
        if (Date.now() > end) throw new Error('the page did not load its store in the window');
        await sleep(50);
      }
      // Errors the page raises from here on, kept where the end can read them.
      await run('window.__benchErrors = []; window.addEventListener("error", ' +
          '(e) => window.__benchErrors.push(String(e.message))); return true;');
      const result = await webdriver(base, 'POST', path + '/execute/async', {
        script: 'const done = arguments[arguments.length - 1];' +
            '(' + scenario.toString() + ')(arguments[0])' +
            '.then(done, (e) => done({failed: String(e && e.stack || e)}));',
        args: [{data, ...OPTIONS}]});
      if (result.failed) throw new Error('the scenario failed in WebKitGTK: ' + result.failed);
      result.startToStore = startToStore;
      result.errors = await run('return window.__benchErrors;');
      return result;
    } finally {
      await webdriver(base, 'DELETE', path).catch(() => {});
    }
  } catch (e) {
    if (logs.length) e.message += '\n--- WebKitWebDriver and the program:\n' + logs.join('').slice(-3000);
    throw e;
  } finally {
    for (const child of children.reverse()) await child.stop();
    await store.close();
    rmSync(work, {recursive: true, force: true});
  }
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil(p / 100 * sorted.length) - 1)];
}

// The figures of one engine.
function report(name, result) {
  const fmt = (x) => x.toFixed(2) + ' ms';
  const stats = (list) => {
    const s = [...list].sort((a, b) => a - b);
    return {n: s.length, mean: s.reduce((a, b) => a + b, 0) / s.length, median: percentile(s, 50),
      p99: percentile(s, 99), max: s[s.length - 1]};
  };
  const line = (s) => `median ${fmt(s.median)}  p99 ${fmt(s.p99)}  max ${fmt(s.max)}  mean ${fmt(s.mean)}`;
  const verdict = (ok) => (ok ? 'met' : 'missed');
  const big = STORE > 2000;
  console.log(`${name}: ${STORE} store packs, ${result.cards} keyed elements on the busy page`);
  const startOk = !big || result.startToStore <= 5000;
  console.log(`  start to store on the page: ${(result.startToStore / 1000).toFixed(2)} s` +
      (big ? `  (target: <= 5 s: ${verdict(startOk)})` : ''));
  const first = stats(result.first);
  const firstOk = big || first.max <= 500;
  console.log(`  store section's first draw (${first.n}): ${line(first)}` +
      (big ? '' : `  (target: <= 500 ms: ${verdict(firstOk)})`));
  const click = stats(result.click.times);
  const clickOk = click.p99 <= (big ? 100 : 50);
  console.log(`  click redraws (${click.n}): ${line(click)}  (target: p99 <= ${big ? 100 : 50} ms: ` +
      `${verdict(clickOk)})`);
  console.log(`    frame gaps meanwhile: ${line(stats(result.click.frames))}`);
  const progress = stats(result.progress.times);
  const progressOk = progress.median <= 4 && progress.p99 <= 16;
  console.log(`  progress redraws (${progress.n}, ${result.progress.fullDraws} of them through draw): ` +
      `${line(progress)}  (targets: median <= 4 ms, p99 <= 16 ms: ${verdict(progressOk)})`);
  console.log(`    frame gaps meanwhile: ${line(stats(result.progress.frames))}`);
  const whole = stats(result.whole.times);
  console.log(`  whole-page redraws, nothing changed (${whole.n}): ${line(whole)}`);
  console.log(`    frame gaps meanwhile: ${line(stats(result.whole.frames))}`);
}

const data = fixture({store: STORE});
let failed = false;
const engines = ENGINE === 'both' ? ['chromium', 'webkit'] : [ENGINE];
for (const engine of engines) {
  const name = engine === 'chromium' ? 'chromium' : 'WebKitGTK (the real window)';
  try {
    const result = await (engine === 'chromium' ? inChromium(data) : inWebKit(data));
    if (result.broken) throw new Error(result.broken);
    report(name, result);
    if (result.errors.length) throw new Error('page errors: ' + result.errors.join('; '));
  } catch (e) {
    console.error(`${name}: ${e.message}`);
    failed = true;
  }
}
process.exitCode = failed ? 1 : 0;
