// How long one redraw of a busy manager page takes in chromium: 200
// installed packs, 50 queue items (one installing), 50 store packs (half of
// them updates of installed packs, one downloading), while the native side
// sends 20 "pack-progress" events a second for 10 s. Each `draw` is timed
// whole (snapshot, markup, handlers, scroll and `animateCards`, with the
// layouts they force); the frame gaps seen meanwhile are reported too.
//
//   cd tests/page && npm ci   (once; playwright-core, Debian's chromium)
//   node bench/page/draw_bench.mjs [--seconds 10] [--rate 20]
//
// Targets: median under 4 ms, 99th percentile under 16 ms (one frame).
import {defaultRules, installBridge} from '../../tests/page/bridge.mjs';
import {launchBrowser} from '../../tests/page/harness.mjs';
import {startServer} from '../../tests/page/server.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const SECONDS = arg('--seconds', 10);
const RATE = arg('--rate', 20);

const cover = (hue) => 'data:image/svg+xml;base64,' + Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90">` +
    `<rect width="160" height="90" fill="hsl(${hue},70%,45%)"/></svg>`).toString('base64');

const id = (n) => 'pack-' + String(n).padStart(3, '0');
const info = (n, fields = {}) => ({id: id(n), name: `Pack ${n} with a fairly ordinary name`,
  version: '1.0', categories: ['Shapes', 'Text'], presets: 12 + (n % 30), size: 1048576 * (1 + n % 40),
  cover: n % 2 ? cover(n * 7 % 360) : null, ...fields});

const INSTALLED = Array.from({length: 200}, (_, n) => info(n));
const STORE = Array.from({length: 50}, (_, i) => {
  // The first 25 are installed packs in a newer version, the rest are new.
  const n = i < 25 ? i * 8 : 1000 + i;
  return {...info(n, {version: i < 25 ? '1.1' : '1.0', cover: ''}), description: 'A store pack.',
    preview: i % 3 ? '' : `https://cdn.kestrova.com/${id(n)}.mp4`, price: i % 4 ? '' : '$19',
    owned: false, free: i % 2 === 0, storeUrl: '',
    download: i % 4 ? {url: `https://cdn.kestrova.com/${id(n)}.kvpack`, sha256: 'ab'.repeat(32), size: 4194304} : null};
});
const FILES = Array.from({length: 50}, (_, n) => `C:\\Users\\ann\\Downloads\\Queued ${n}.kvpack`);

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil(p / 100 * sorted.length) - 1)];
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({viewport: {width: 1040, height: 760}});
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.addInitScript(installBridge, {
    ...defaultRules(),
    list_packs: {value: INSTALLED},
    store_catalog: {value: {packs: STORE, storeUrl: 'https://store.kestrova.com/packs'}},
    startup_files: {value: FILES},
    account_info: {value: {signedIn: true, name: 'Ann Lee', email: 'ann@example.com', keyHint: 'KV-1234'}},
  });
  await page.goto(server.url);
  await page.waitForFunction(() => S.queue.length === 50 && S.catalog !== null);

  // Every file checks out as a pack of its own; the first one starts
  // installing and stays there, and a store download runs beside it.
  await page.evaluate((n) => {
    for (let i = 0; i < n; i++) {
      window.__KV_TEST__.settle('inspect_pack', {value: {id: 'queued-' + i, name: 'Queued pack ' + i,
        version: '2.0', categories: ['Light'], presets: 8, size: 8388608, cover: null}});
    }
  }, FILES.length);
  await page.waitForFunction(() => window.__KV_TEST__.pendingCount('install_pack') === 1);
  await page.evaluate(() => {
    installFromStore(S.catalog.packs.find((p) => storeState(p) === 'install').id);
  });
  // Past the animation's quiet time, so every redraw animates.
  await page.waitForFunction(() => performance.now() > 1000);

  const result = await page.evaluate(([seconds, rate]) => new Promise((resolve) => {
    const times = [];
    const frames = [];
    const original = window.draw;
    window.draw = function timedDraw() {
      const t0 = performance.now();
      original();
      times.push(performance.now() - t0);
    };
    let last = performance.now();
    let running = true;
    const frame = (t) => {
      frames.push(t - last);
      last = t;
      if (running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const total = S.queue[0].total;
    const job = Object.keys(S.jobs)[0];
    let n = 0;
    const count = seconds * rate;
    const tick = setInterval(() => {
      n++;
      const emit = (payload) => window.__KV_TEST__.emit('pack-progress', payload);
      // Alternate the two jobs, as the native side's throttle would.
      if (n % 2) emit({key: 'k1', phase: 'install', done: Math.round(total * n / count), total});
      else emit({key: 'store:' + job, phase: 'download', done: Math.round(4194304 * n / count), total: 4194304});
      if (n >= count) {
        clearInterval(tick);
        running = false;
        window.draw = original;
        resolve({times, frames: frames.slice(1), cards: document.querySelectorAll('[data-k]').length});
      }
    }, 1000 / rate);
  }), [SECONDS, RATE]);

  const sorted = [...result.times].sort((a, b) => a - b);
  const frames = [...result.frames].sort((a, b) => a - b);
  const median = percentile(sorted, 50);
  const p99 = percentile(sorted, 99);
  const fmt = (x) => x.toFixed(2) + ' ms';
  console.log(`draw with animateCards: ${sorted.length} redraws of ${result.cards} keyed elements`);
  console.log(`  median ${fmt(median)}  p99 ${fmt(p99)}  max ${fmt(sorted[sorted.length - 1])}` +
      `  (targets: median < 4 ms, p99 < 16 ms: ${median < 4 && p99 < 16 ? 'met' : 'missed'})`);
  console.log(`frame gaps meanwhile: median ${fmt(percentile(frames, 50))}  p99 ${fmt(percentile(frames, 99))}` +
      `  max ${fmt(frames[frames.length - 1])}`);
  if (errors.length) {
    console.error('page errors:', errors.map(String));
    process.exitCode = 1;
  }
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
