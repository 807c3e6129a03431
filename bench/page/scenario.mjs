// The pages that draw_bench.mjs measures, the same in every engine: 200
// installed packs (every other one with a cover picture), a store of
// `store` packs (the first 25 are newer versions of installed packs, the
// rest are new), and for the busy page 50 queue items (the first one
// installing) and one store download.
import {deflateSync} from 'node:zlib';

// CRC-32 of PNG chunks.
const CRC = Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A 160 x 90 cover picture: a gradient with some grain, so that it
// weighs what a small real cover does (some tens of KiB).
export function coverPng(seed) {
  const w = 160;
  const h = 90;
  const raw = Buffer.alloc((w * 3 + 1) * h);
  let r = seed * 2654435761 >>> 0;
  for (let y = 0; y < h; y++) {
    const row = y * (w * 3 + 1);
    for (let x = 0; x < w; x++) {
      r = (r * 1103515245 + 12345) >>> 0;
      const grain = (r >>> 24) % 24;
      raw[row + 1 + x * 3] = (seed * 37 + x) & 0xff;
      raw[row + 2 + x * 3] = (seed * 91 + y * 2 + grain) & 0xff;
      raw[row + 3 + x * 3] = (x + y + grain * 2) & 0xff;
    }
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

const id = (n) => 'pack-' + String(n).padStart(3, '0');
const info = (n, fields = {}) => ({id: id(n), name: `Pack ${n} with a fairly ordinary name`,
  version: '1.0', categories: ['Shapes', 'Text'], presets: 12 + (n % 30), size: 1048576 * (1 + n % 40),
  cover: null, ...fields});

export const INSTALLED = 200;

// The data of the pages. Installed pack n has a cover when n is odd
// (`coverPng(n)`, as list_packs gives it: a data URL).
export function fixture({store = 50} = {}) {
  const installed = Array.from({length: INSTALLED}, (_, n) => info(n, {
    cover: n % 2 ? 'data:image/png;base64,' + coverPng(n).toString('base64') : null}));
  const packs = Array.from({length: store}, (_, i) => {
    // The first 25 are installed packs in a newer version, the rest are new.
    const n = i < 25 ? i * 8 : 1000 + i;
    return {...info(n, {version: i < 25 ? '1.1' : '1.0', cover: ''}), description: 'A store pack.',
      preview: i % 3 ? '' : `https://cdn.kestrova.com/${id(n)}.mp4`, price: i % 4 ? '' : '$19',
      owned: false, free: i % 2 === 0, storeUrl: '',
      download: i % 4 ? {url: `https://cdn.kestrova.com/${id(n)}.kvpack`, sha256: 'ab'.repeat(32),
        size: 4194304} : null};
  });
  const queued = Array.from({length: 50}, (_, n) => ({
    path: `C:\\Users\\ann\\Downloads\\Queued ${n}.kvpack`,
    info: {id: 'queued-' + n, name: 'Queued pack ' + n, version: '2.0', categories: ['Light'],
      presets: 8, size: 8388608, cover: null},
  }));
  return {installed, store: packs, queued, storeUrl: 'https://store.kestrova.com/packs',
    account: {signedIn: true, name: 'Ann Lee', email: 'ann@example.com', keyHint: 'KV-1234'}};
}

// Runs in the page (its source is sent to the engine, so it may use nothing
// from this module). Four series, each sample timed from the change through
// the style and layout work it leaves for the next frame (forced by reading
// a box), so that nothing it costs is put off where the timer can't see it:
//
// 1. `firsts` first draws of the store section on the quiet page (the
//    installed packs, no queue): the store's answer arriving after a
//    failed request, as a fresh copy each time;
// 2. `clicks` clicks on the account button (the menu opens and closes),
//    `rate` a second, on that quiet page with its store;
// 3. the busy page: `draws` "pack-progress" events, `rate` a second,
//    alternating between the installing file and the store download as the
//    native side's throttle would;
// 4. `full` redraws of the busy page through `draw` with nothing changed.
//
// The frame gaps seen meanwhile are answered too.
export function scenario({data, draws, rate, full, clicks, firsts}) {
  /* global S, draw, nextKey: writable, STORE_WINDOW_MIN */
  const emit = window.__KESTROVA_DELIVER__ ?
    (payload) => window.__KESTROVA_DELIVER__('pack-progress', payload) :
    (payload) => window.__KV_TEST__.emit('pack-progress', payload);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const layout = () => void document.body.offsetHeight;
  // The keys of the store cards on the page, and those of every new pack;
  // a large store draws only the cards in and near the view, the first
  // ones at the top of the page.
  const storeCards = () => [...document.querySelectorAll('[data-k^="s:"]')].map((el) => el.dataset.k);
  const fresh = data.store.filter((p) => !data.installed.some((i) => i.id === p.id))
      .map((p) => 's:' + p.id);
  const drawnRight = (keys) => keys.length > 0 && keys.length <= fresh.length &&
      (keys.length === fresh.length || fresh.length > STORE_WINDOW_MIN) &&
      keys.every((k, i) => k === fresh[i]);

  // One timed series of `count` samples; `next` (n) makes the n-th.
  const series = (count, next) => new Promise((resolve) => {
    const times = [];
    const frames = [];
    let last = performance.now();
    let running = true;
    const frame = (t) => {
      frames.push(t - last);
      last = t;
      if (running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    let n = 0;
    const tick = setInterval(() => {
      n++;
      const t0 = performance.now();
      next(n);
      layout();
      times.push(performance.now() - t0);
      if (n >= count) {
        clearInterval(tick);
        running = false;
        resolve({times, frames: frames.slice(1)});
      }
    }, 1000 / rate);
  });

  return (async () => {
    S.host = 'ae';
    S.installed = data.installed;
    S.account = data.account;
    S.accountOpen = false;
    S.queue = [];
    S.jobs = {};
    S.installing = false;
    S.done = false;
    S.notice = '';
    S.catalog = null;
    S.catalogError = 'The store could not be reached.';
    S.catalogLoading = false;
    draw();
    // Past the animation's quiet time, so every redraw animates what it
    // changes, as it does once the page has started.
    while (performance.now() < 1000) await sleep(50);
    await sleep(400);

    const first = [];
    for (let r = 0; r < firsts; r++) {
      S.catalog = null;
      S.catalogLoading = true;
      draw();
      const answer = {packs: JSON.parse(JSON.stringify(data.store)), storeUrl: data.storeUrl};
      // The ghosts of the last series are gone, the cards' entry is over.
      await sleep(500);
      const t0 = performance.now();
      S.catalog = answer;
      S.catalogError = '';
      S.catalogLoading = false;
      draw();
      layout();
      first.push(performance.now() - t0);
      const keys = storeCards();
      if (!drawnRight(keys)) {
        return {broken: `${keys.length} store cards from ${keys[0]}, not the first of ${fresh.length}`};
      }
      await sleep(500);
    }

    const account = document.getElementById('account');
    const click = await series(clicks, () => document.getElementById('account').click());
    if (!account) return {broken: 'no account button'};
    S.accountOpen = false;
    draw();
    await sleep(500);

    // The busy page: a queue run and a store job (the focus refresh leaves
    // the pack list alone meanwhile).
    S.queue = data.queued.map((q, n) => ({key: 'k' + (n + 1), path: q.path, name: q.info.name,
      info: q.info, error: '', status: n === 0 ? 'installing' : 'queued',
      done: 0, total: n === 0 ? q.info.size : 0, replaced: null}));
    nextKey = S.queue.length + 1;
    S.installing = true;
    const job = data.store.find((p) => p.download && !data.installed.some((i) => i.id === p.id)).id;
    S.jobs = {[job]: {status: 'running', phase: 'download', done: 0, total: 4194304, error: ''}};
    draw();
    await sleep(500);

    const fullDraws = {n: 0};
    const original = window.draw;
    window.draw = function countedDraw() {
      fullDraws.n++;
      original();
    };
    const total = S.queue[0].total;
    const progress = await series(draws, (n) => {
      const done = (x) => Math.round(x * n / draws);
      if (n % 2) emit({key: 'k1', phase: 'install', done: done(total), total});
      else emit({key: 'store:' + job, phase: 'download', done: done(4194304), total: 4194304});
    });
    progress.fullDraws = fullDraws.n;
    // The same page redrawn whole: a progress event that names no job
    // changes nothing and draws.
    const whole = await series(full, () => emit({key: 'nobody', phase: 'install', done: 1, total: 2}));
    window.draw = original;
    const broken = S.installed.length !== data.installed.length || !S.catalog ||
        S.queue.length !== data.queued.length || S.queue[0].status !== 'installing' ||
        S.jobs[job].status !== 'running';
    return {first, click, progress, whole, cards: document.querySelectorAll('[data-k]').length,
      broken: broken ? 'the page state changed under the benchmark' : ''};
  })();
}
