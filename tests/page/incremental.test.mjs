// Redraws change only what changed: what they leave on the page is what a
// whole render of the same state gives, the cards that did not change are
// the very elements they were, and a redraw measures only what is in view.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {eventually, useBrowser} from './harness.mjs';
import {catalog, markup, pack, pastQuiet, storeItem, wholeMarkup, withPage} from './packs.mjs';

const env = useBrowser();
const state = (h, expr, arg) => h.page.evaluate(expr, arg);

const COVER = 'data:image/svg+xml;base64,' + Buffer.from(
    '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="9"><rect width="16" height="9" ' +
    'fill="#c33"/></svg>').toString('base64');
const A = 'C:\\Users\\ann\\Downloads\\Orbit.kvpack';

// Marks every keyed element, runs `change` and answers the keys of the
// keyed elements made anew by it, in page order.
async function remade(h, change) {
  await state(h, () => {
    for (const el of document.querySelectorAll('#app [data-k]')) el.__kept = true;
  });
  await change(h);
  await h.settle();
  return state(h, () => [...document.querySelectorAll('#app [data-k]')]
      .filter((el) => !el.__kept).map((el) => el.dataset.k));
}

const reloadStore = async (h) => {
  await h.page.click('#reloadStore');
  await eventually(async () => assert.equal(await h.text('#reloadStore'), 'Refresh'));
};
const reloadPacks = (list) => async (h) => {
  await h.rule('list_packs', {value: list});
  await h.focusWindow();
};

const INSTALLED = [pack('alpha', {cover: COVER}), pack('beta'), pack('gamma', {cover: COVER})];
const STORE = [storeItem('neon', {preview: 'https://cdn.example/neon.mp4'}), storeItem('paper', {free: true}),
  storeItem('alpha', {version: '2.0'}), storeItem('quartz', {download: null, price: '$9'})];

// [what changes, the change, the keyed elements it makes anew]. The steps
// run in order on one page, each from where the last one left it.
const STEPS = [
  ['a store download starts', (h) => h.page.click('[data-store="neon"]'), ['s:neon']],
  ['its progress changes its phase', (h) => h.emit('pack-progress',
      {key: 'store:neon', phase: 'install', done: 1, total: 4}), ['s:neon']],
  ['it fails', (h) => h.reject('install_store_pack', 'The download was cut off.'), ['s:neon']],
  ['the pack list comes again unchanged', reloadPacks(INSTALLED), []],
  ['a pack is added', reloadPacks([...INSTALLED.slice(0, 2), pack('delta'), INSTALLED[2]]),
    ['h:inst', 'i:delta']],
  ['a pack is removed', reloadPacks([INSTALLED[0], pack('delta'), INSTALLED[2]]), ['h:inst']],
  ['a pack renamed sorts first', reloadPacks([pack('gamma', {name: 'Aardvark', cover: COVER}),
    INSTALLED[0], pack('delta')]), ['i:gamma']],
  ['the store comes again unchanged', reloadStore, ['h:store']],
  ['the store comes with a pack changed, one gone and one new', async (h) => {
    await h.rule('store_catalog', catalog([STORE[0], storeItem('paper', {free: true, version: '1.1'}),
      STORE[2], storeItem('ruby')]));
    await reloadStore(h);
  }, ['h:store', 's:paper', 's:ruby']],
  ['the store section folds', (h) => h.page.click('[data-tg="store"]'), ['h:store']],
  ['and unfolds', (h) => h.page.click('[data-tg="store"]'), ['h:store']],
  ['the account menu opens', (h) => h.page.click('#account'), []],
  ['a file is dropped', (h) => h.emit('open-files', [A]), ['q:k1']],
  ['its check fails', (h) => h.reject('inspect_pack', 'Not a pack file.'), ['q:k1']],
  ['it is taken out', (h) => h.page.click('[data-rm="k1"]'), []],
];

describe('incremental redraws', () => {
  test('each change remakes only its cards and adds up to a whole render', () => withPage(env,
      {rules: {list_packs: {value: INSTALLED}, store_catalog: catalog(STORE)}}, async (h) => {
        await eventually(async () => assert.equal(await h.page.locator('[data-k="s:quartz"]').count(), 1));
        await pastQuiet(h);
        assert.equal(await markup(h), await wholeMarkup(h));
        for (const [name, change, expected] of STEPS) {
          assert.deepEqual(await remade(h, change), expected, name);
          assert.equal(await markup(h), await wholeMarkup(h), name);
        }
        // The steps kept the order of the lists as they were given.
        assert.deepEqual(await state(h, () => [...document.querySelectorAll('.card[data-k]')]
            .map((c) => c.dataset.k)), ['s:neon', 's:paper', 's:ruby', 'i:gamma', 'i:alpha', 'i:delta']);
      }));

  test('a pack the store lists twice has two cards, and each keeps its element', () => withPage(env,
      {rules: {store_catalog: catalog([storeItem('neon'), storeItem('neon', {name: 'Neon again'})])}},
      async (h) => {
        await eventually(async () => assert.equal(await h.page.locator('[data-k="s:neon"]').count(), 2));
        assert.deepEqual(await remade(h, reloadStore), ['h:store']);
        assert.equal(await markup(h), await wholeMarkup(h));
      }));
});

describe('a large store', () => {
  const many = Array.from({length: 600}, (_, i) => storeItem('pack-' + i, {categories: ['Text', 'Shapes']}));
  const installed = Array.from({length: 200}, (_, i) => pack('mine-' + i, {cover: i % 2 ? COVER : null}));

  // Counts what the page does while `change` (a page function) runs: its
  // redraws, the boxes it measures and the cards it builds.
  async function counted(h, change) {
    await state(h, () => {
      const counts = {draws: 0, measured: 0, built: 0};
      const measure = Element.prototype.getBoundingClientRect;
      const builders = {storeCard, installedCard, queueCard};
      const redraw = draw;
      window.draw = () => {
        counts.draws++;
        redraw();
      };
      builders.draw = redraw;
      window.__counting = {counts, measure, builders};
      Element.prototype.getBoundingClientRect = function countedBox() {
        counts.measured++;
        return measure.call(this);
      };
      for (const [name, build] of Object.entries(builders)) {
        if (name === 'draw') continue;
        window[name] = (...args) => {
          counts.built++;
          return build(...args);
        };
      }
    });
    const failed = await state(h, change).then(() => null, (e) => e);
    const counts = await state(h, () => {
      const {counts, measure, builders} = window.__counting;
      Element.prototype.getBoundingClientRect = measure;
      Object.assign(window, builders);
      return counts;
    });
    if (failed) throw failed;
    return counts;
  }

  // Too large for the page's address: the answers are given once asked for.
  const answer = async (h, name, value) => {
    await eventually(async () => assert.equal(await h.pending(name), 1));
    await h.resolve(name, value);
  };

  test('a redraw builds only the cards that changed and measures only what is in view', () => withPage(env,
      {rules: {list_packs: {defer: true}, store_catalog: {defer: true}}}, async (h) => {
        await answer(h, 'list_packs', installed);
        await answer(h, 'store_catalog', {packs: many, storeUrl: ''});
        await eventually(async () => assert.equal(await h.page.locator('.card[data-k^="s:"]').count(), 600));
        await pastQuiet(h);
        // [change, cards built]
        for (const [change, built] of [
          [() => document.getElementById('account').click(), 0],
          [() => document.getElementById('account').click(), 0],
          [() => document.querySelector('[data-store="pack-300"]').click(), 1],
          [() => window.__KV_TEST__.emit('pack-progress', {key: 'nobody', phase: 'install', done: 1, total: 2}), 0],
          [() => {
            document.querySelector('.scroll').scrollTop = 20000;
            draw();
          }, 0],
        ]) {
          const counts = await counted(h, change);
          assert.equal(counts.built, built, change.toString());
          // 800 cards on the page: measuring each would take 1,600 boxes.
          assert.ok(counts.draws > 0 && counts.measured <= 100 * counts.draws,
              `${counts.measured} boxes measured in ${counts.draws} redraws by ${change}`);
        }
        assert.equal(await markup(h), await wholeMarkup(h));
      }));

  test('what leaves in view fades out there; cards far out of view are left alone', () => withPage(env,
      {rules: {list_packs: {defer: true}}}, async (h) => {
        await answer(h, 'list_packs', installed);
        await eventually(async () => assert.equal(await h.page.locator('[data-k^="i:"]').count(), 200));
        await pastQuiet(h);
        // The card in view at the top of the list goes.
        const seen = await state(h, () => {
          S.installed = S.installed.slice(1);
          draw();
          return {
            ghosts: [...document.querySelectorAll('.ghost .nm')].map((n) => n.textContent),
            entering: document.querySelectorAll('.enter').length,
            far: document.querySelector('[data-k="i:mine-150"]').classList.contains('enter'),
          };
        });
        assert.ok(seen.ghosts.includes('Mine-0'), JSON.stringify(seen.ghosts));
        // The moved cards in view fade in again; the rest of the list is
        // left as it was.
        assert.ok(seen.entering > 0 && seen.entering < 40, `${seen.entering} cards fading in`);
        assert.ok(seen.ghosts.length < 40, `${seen.ghosts.length} ghosts`);
        assert.equal(seen.far, false);
        assert.equal(await markup(h), await wholeMarkup(h));
      }));
});
