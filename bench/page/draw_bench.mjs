// How long the manager page takes to handle a redraw while packs install,
// in Debian's chromium and in WebKitGTK inside the real window: the busy page
// of scenario.mjs (200 installed packs, 50 queue items, 50 store packs) gets
// `--draws` "pack-progress" events, `--rate` a second (two jobs, each as
// often as the native side reports), and then `--full` redraws of the whole
// page for comparison. Each sample is one event's handling plus the style
// and layout it leaves pending; the frame gaps seen meanwhile are reported.
//
//   bench/page/run.sh [--engine chromium|webkit|both] [--draws 2000] [--rate 40] [--full 400]
//
// run.sh builds the release program that the WebKitGTK run starts (through
// WebKitWebDriver, under an Xvfb of its own) and installs the page tests'
// node modules (playwright-core, for chromium); `--program PATH` names
// another build of kestrova-manager.
//
// Targets, for the progress redraws in both engines: median <= 4 ms,
// p99 <= 16 ms. WebKitGTK's page clock counts whole milliseconds, so its
// samples are whole numbers; the mean shows what lies between. The command ends non-zero when an engine can't be driven,
// the page raises an error or its state changes under the benchmark;
// missed targets are printed as such.
import {spawn} from 'node:child_process';
import {mkdtempSync, mkdirSync, rmSync} from 'node:fs';
import {createServer} from 'node:net';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

import {defaultRules, installBridge} from '../../tests/page/bridge.mjs';
import {launchBrowser} from '../../tests/page/harness.mjs';
import {startServer} from '../../tests/page/server.mjs';
import {fixture, scenario} from './scenario.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const ENGINE = arg('--engine', 'both');
const OPTIONS = {draws: Number(arg('--draws', 2000)), rate: Number(arg('--rate', 40)),
  full: Number(arg('--full', 400))};
const PROGRAM = resolve(arg('--program', join(ROOT, 'build-bench/bin/kestrova-manager')));
if (!['chromium', 'webkit', 'both'].includes(ENGINE)) throw new Error(`unknown engine ${ENGINE}`);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function inChromium(data) {
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({viewport: {width: 1040, height: 760}});
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(installBridge, defaultRules());
    await page.goto(server.url);
    await page.waitForFunction(() => S.catalog !== null && S.product !== null);
    const result = await page.evaluate(scenario, {data, ...OPTIONS});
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

// The W3C WebDriver protocol, the few requests needed here.
async function webdriver(base, method, path, body) {
  const response = await fetch(base + path, {method,
    headers: {'Content-Type': 'application/json'},
    body: body === undefined ? undefined : JSON.stringify(body)});
  const answer = await response.json();
  if (!response.ok) {
    const v = answer.value || {};
    throw new Error(`WebDriver ${method} ${path}: ${v.error} ${v.message}`);
  }
  return answer.value;
}

async function inWebKit(data) {
  const work = mkdtempSync(join(tmpdir(), 'kv-draw-bench-'));
  const children = [];
  const logs = [];
  try {
    const xvfb = start(['/usr/bin/Xvfb', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp',
      '-displayfd', '1']);
    children.push(xvfb);
    const display = ':' + await firstLine(xvfb.stdout, 'Xvfb');
    for (const d of ['run', 'home', 'local', 'appdata', 'programs']) mkdirSync(join(work, d), {mode: 0o700});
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
      // A closed port: the store answers at once, with an error.
      KV_API_BASE: 'http://127.0.0.1:9/api/v1',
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
    const session = await webdriver(base, 'POST', '/session', {capabilities: {alwaysMatch: {
      'webkitgtk:browserOptions': {binary: PROGRAM, args: []}}}});
    const path = '/session/' + session.sessionId;
    try {
      await webdriver(base, 'POST', path + '/timeouts', {script: 3600000});
      const run = (body, args = []) =>
        webdriver(base, 'POST', path + '/execute/sync', {script: body, args});
      const end = Date.now() + 60000;
      while (!await run('try { return document.readyState === "complete" && S.product !== null && ' +
          '!S.catalogLoading && S.catalogError !== ""; } catch (e) { return false; }')) {
        if (Date.now() > end) throw new Error('the page did not load in the window');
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
    rmSync(work, {recursive: true, force: true});
  }
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil(p / 100 * sorted.length) - 1)];
}

// The figures of one engine; answers whether the targets were met.
function report(name, result) {
  const fmt = (x) => x.toFixed(2) + ' ms';
  const stats = (list) => {
    const s = [...list].sort((a, b) => a - b);
    return {n: s.length, mean: s.reduce((a, b) => a + b, 0) / s.length, median: percentile(s, 50),
      p99: percentile(s, 99), max: s[s.length - 1]};
  };
  const line = (s) => `median ${fmt(s.median)}  p99 ${fmt(s.p99)}  max ${fmt(s.max)}  mean ${fmt(s.mean)}`;
  const progress = stats(result.progress.times);
  const met = progress.median <= 4 && progress.p99 <= 16;
  console.log(`${name}: ${result.cards} keyed elements`);
  console.log(`  progress redraws (${progress.n}, ${result.progress.fullDraws} of them through draw): ` +
      `${line(progress)}  (targets: median <= 4 ms, p99 <= 16 ms: ${met ? 'met' : 'missed'})`);
  console.log(`    frame gaps meanwhile: ${line(stats(result.progress.frames))}`);
  const whole = stats(result.whole.times);
  console.log(`  whole-page redraws (${whole.n}): ${line(whole)}`);
  console.log(`    frame gaps meanwhile: ${line(stats(result.whole.frames))}`);
  return met;
}

const data = fixture();
let failed = false;
const engines = ENGINE === 'both' ? ['chromium', 'webkit'] : [ENGINE];
for (const engine of engines) {
  const name = engine === 'chromium' ? 'chromium' : 'WebKitGTK (the real window)';
  try {
    const result = await (engine === 'chromium' ? inChromium(data) : inWebKit(data));
    report(name, result);
    if (result.broken) throw new Error(result.broken);
    if (result.errors.length) throw new Error('page errors: ' + result.errors.join('; '));
  } catch (e) {
    console.error(`${name}: ${e.message}`);
    failed = true;
  }
}
process.exitCode = failed ? 1 : 0;
