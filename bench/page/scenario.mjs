// The busy page that draw_bench.mjs measures, the same in every engine:
// 200 installed packs, 50 queue items (the first one installing), 50 store
// packs (half of them updates of installed packs, one downloading).

const cover = (hue) => 'data:image/svg+xml;base64,' + Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90">` +
    `<rect width="160" height="90" fill="hsl(${hue},70%,45%)"/></svg>`).toString('base64');

const id = (n) => 'pack-' + String(n).padStart(3, '0');
const info = (n, fields = {}) => ({id: id(n), name: `Pack ${n} with a fairly ordinary name`,
  version: '1.0', categories: ['Shapes', 'Text'], presets: 12 + (n % 30), size: 1048576 * (1 + n % 40),
  cover: n % 2 ? cover(n * 7 % 360) : null, ...fields});

export function fixture() {
  const installed = Array.from({length: 200}, (_, n) => info(n));
  const store = Array.from({length: 50}, (_, i) => {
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
  return {installed, store, queued,
    account: {signedIn: true, name: 'Ann Lee', email: 'ann@example.com', keyHint: 'KV-1234'}};
}

// Runs in the page (its source is sent to the engine, so it may use nothing
// from this module). Puts the page into the busy state above, as the page's
// own functions leave it, then sends `draws` "pack-progress" events, `rate`
// a second, alternating between the installing file and the store download
// as the native side's throttle would. Then `full` redraws of the same page
// through `draw`, as any other change makes them.
//
// Each sample is one event handled, plus the style and layout work it
// leaves for the next frame (forced by reading a box), so that nothing the
// event costs is put off where the timer can't see it. The frame gaps seen
// meanwhile are answered too.
export function scenario({data, draws, rate, full}) {
  /* global S, draw, nextKey: writable */
  const emit = window.__KESTROVA_DELIVER__ ?
    (payload) => window.__KESTROVA_DELIVER__('pack-progress', payload) :
    (payload) => window.__KV_TEST__.emit('pack-progress', payload);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  S.host = 'ae';
  S.installed = data.installed;
  S.catalog = {packs: data.store, storeUrl: 'https://store.kestrova.com/packs'};
  S.catalogError = '';
  S.catalogLoading = false;
  S.account = data.account;
  S.queue = data.queued.map((q, n) => ({key: 'k' + (n + 1), path: q.path, name: q.info.name,
    info: q.info, error: '', status: n === 0 ? 'installing' : 'queued',
    done: 0, total: n === 0 ? q.info.size : 0, replaced: null}));
  nextKey = S.queue.length + 1;
  // A queue run and a store job: the focus refresh leaves the pack list
  // alone meanwhile.
  S.installing = true;
  S.done = false;
  S.notice = '';
  const job = data.store.find((p) => p.download && !data.installed.some((i) => i.id === p.id)).id;
  S.jobs = {[job]: {status: 'running', phase: 'download', done: 0, total: 4194304, error: ''}};
  draw();

  const fullDraws = {n: 0};
  const original = window.draw;
  window.draw = function countedDraw() {
    fullDraws.n++;
    original();
  };

  // One timed series of `count` events; `next` (n) sends the n-th.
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
      void document.body.offsetHeight;
      times.push(performance.now() - t0);
      if (n >= count) {
        clearInterval(tick);
        running = false;
        resolve({times, frames: frames.slice(1)});
      }
    }, 1000 / rate);
  });

  return (async () => {
    // Past the animation's quiet time and the entry of the cards just
    // drawn, so every redraw animates what it changes.
    while (performance.now() < 1000) await sleep(50);
    await sleep(400);
    const total = S.queue[0].total;
    fullDraws.n = 0;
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
    return {progress, whole, cards: document.querySelectorAll('[data-k]').length,
      broken: broken ? 'the page state changed under the benchmark' : ''};
  })();
}
