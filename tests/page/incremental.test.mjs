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

  // Waits until the page has handled what a scroll asked for.
  const frames = (h) => state(h, () => new Promise((r) =>
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));

  // Scrolls the scrolling area so that the store card `key` is at the top
  // of the view: scrolled a screen at a time, as a user would, each scroll
  // handled by the page before the next.
  const scrollToCard = async (h, key) => {
    for (let i = 0; i < 200; i++) {
      const found = await state(h, (k) => {
        const el = document.querySelector(`[data-k="${k}"]`);
        const scroll = document.querySelector('.scroll');
        if (el) {
          scroll.scrollTop += el.getBoundingClientRect().top - scroll.getBoundingClientRect().top;
          return true;
        }
        const index = (key) => S.catalog.packs.findIndex((p) => 's:' + p.id === key);
        const first = document.querySelector('.card[data-k^="s:"]');
        const up = first && index(k) < index(first.dataset.k);
        scroll.scrollTop += up ? -scroll.clientHeight : scroll.clientHeight;
        return false;
      }, key);
      await frames(h);
      if (found) return;
    }
    throw new Error(`${key} never came into view`);
  };

  test('a redraw builds only the cards that changed and measures only what is in view', () => withPage(env,
      {rules: {list_packs: {defer: true}, store_catalog: {defer: true}}}, async (h) => {
        await answer(h, 'list_packs', installed);
        await answer(h, 'store_catalog', {packs: many, storeUrl: ''});
        await eventually(async () => assert.ok(await h.page.locator('.card[data-k^="s:"]').count() > 0));
        await pastQuiet(h);
        await scrollToCard(h, 's:pack-300');
        // [change, cards built at most]
        for (const [change, built] of [
          [() => document.getElementById('account').click(), 0],
          [() => document.getElementById('account').click(), 0],
          [() => document.querySelector('[data-store="pack-300"]').click(), 1],
          [() => window.__KV_TEST__.emit('pack-progress', {key: 'nobody', phase: 'install', done: 1, total: 2}), 0],
          [() => draw(), 0],
          // Far down the page: the cards that come into view, no more than
          // three screens of them.
          [() => {
            document.querySelector('.scroll').scrollTop += 15000;
            draw();
          }, 40],
        ]) {
          const counts = await counted(h, change);
          assert.ok(counts.built <= built && (built === 0 || counts.built > 0),
              `${counts.built} cards built by ${change}`);
          // 800 cards in the lists: measuring each would take 1,600 boxes.
          assert.ok(counts.draws > 0 && counts.measured <= 100 * counts.draws,
              `${counts.measured} boxes measured in ${counts.draws} redraws by ${change}`);
        }
        assert.equal(await markup(h), await wholeMarkup(h));
      }));

  // The store's cards on the page, and where each stands below the list's
  // first place, against where a list of every card would put it.
  const storePlaces = (h) => state(h, () => {
    const body = document.querySelector('[data-k="h:store"]').nextElementSibling;
    const gap = parseFloat(getComputedStyle(body).rowGap);
    const first = body.firstElementChild.offsetTop;
    const heights = {};
    const shown = [];
    for (const el of body.children) {
      if (!el.dataset.k) continue;
      const two = el.querySelectorAll('.meta').length === 2;
      heights[two] = parseFloat(getComputedStyle(el).height);
      shown.push({k: el.dataset.k, two, at: el.offsetTop - first});
    }
    // The packs of the catalog in order, with the place a whole list gives
    // each (every second one has a description, and so a second line).
    const want = {};
    let y = 0;
    for (const p of S.catalog.packs) {
      want['s:' + p.id] = y;
      y += heights[!!p.description] + gap;
    }
    return {shown, want, end: y - gap, height: body.getBoundingClientRect().height,
      view: document.querySelector('.scroll').clientHeight};
  });

  test('only the store cards in and near the view are on the page, each where the whole list puts it',
      () => withPage(env, {rules: {store_catalog: {defer: true}}}, async (h) => {
        const mixed = many.map((p, i) => ({...p, description: i % 2 ? 'Lines for a title.' : ''}));
        await answer(h, 'store_catalog', {packs: mixed, storeUrl: ''});
        await eventually(async () => assert.ok(await h.page.locator('.card[data-k^="s:"]').count() > 0));
        await pastQuiet(h);
        for (const target of ['s:pack-0', 's:pack-301', 's:pack-599', 's:pack-150']) {
          if (target !== 's:pack-0') await scrollToCard(h, target);
          const seen = await storePlaces(h);
          const keys = seen.shown.map((c) => c.k);
          // A run of the catalog in its order, the target among them, far
          // fewer than the whole store.
          const at = mixed.findIndex((p) => 's:' + p.id === keys[0]);
          assert.deepEqual(keys, mixed.slice(at, at + keys.length).map((p) => 's:' + p.id), target);
          assert.ok(keys.includes(target) && keys.length < 100, `${keys.length} cards for ${target}`);
          for (const c of seen.shown) assert.ok(Math.abs(c.at - seen.want[c.k]) < 1, `${c.k} at ${c.at}`);
          // The body is as tall as the whole list.
          assert.ok(Math.abs(seen.height - seen.end) < 1, `${seen.height} against ${seen.end}`);
          // No card came in by fading in or left a ghost behind.
          assert.equal(await h.page.locator('.ghost, .card.enter').count(), 0, target);
          assert.equal(await markup(h), await wholeMarkup(h), target);
        }
        // The installed list under the store is reached at the end.
        await state(h, () => {
          const scroll = document.querySelector('.scroll');
          scroll.scrollTop = scroll.scrollHeight;
        });
        await h.settle();
        await eventually(async () => assert.equal(
            await h.page.locator('[data-k="s:pack-599"]').count(), 1));
      }));

  test('a card that turned taller out of view moves nothing in view when it comes back', () => withPage(env,
      {rules: {store_catalog: {defer: true}}}, async (h) => {
        await answer(h, 'store_catalog', {packs: many, storeUrl: ''});
        await eventually(async () => assert.ok(await h.page.locator('.card[data-k^="s:"]').count() > 0));
        await scrollToCard(h, 's:pack-200');
        await h.page.click('[data-store="pack-200"]');
        await scrollToCard(h, 's:pack-400');
        // Out of the window its job fails with a message of several lines.
        await h.reject('install_store_pack', 'The download was cut off. '.repeat(30));
        await h.settle();
        // Back up a third of a screen at a time: after each scroll the
        // card at the top of the view stays where the scroll put it.
        for (let i = 0; i < 60; i++) {
          const step = await state(h, () => {
            const scroll = document.querySelector('.scroll');
            scroll.scrollTop -= Math.round(scroll.clientHeight / 3);
            const top = scroll.getBoundingClientRect().top;
            const el = [...document.querySelectorAll('.card[data-k^="s:"]')]
                .find((c) => c.getBoundingClientRect().top >= top);
            return {k: el.dataset.k, at: el.getBoundingClientRect().top};
          });
          await frames(h);
          const now = await state(h, (k) => {
            const el = document.querySelector(`[data-k="${k}"]`);
            return el ? el.getBoundingClientRect().top : null;
          }, step.k);
          assert.ok(now !== null && Math.abs(now - step.at) < 1, `${step.k}: ${step.at} then ${now}`);
          if (await h.page.locator('[data-k="s:pack-200"] .err').count()) break;
        }
        assert.equal(await h.page.locator('[data-k="s:pack-200"] .err').count(), 1);
        assert.equal(await markup(h), await wholeMarkup(h));
      }));

  test('a large store unfolded far down the page shows the cards in view', () => withPage(env,
      {rules: {list_packs: {defer: true}, store_catalog: {defer: true}}}, async (h) => {
        await answer(h, 'list_packs', installed);
        await answer(h, 'store_catalog', {packs: many, storeUrl: ''});
        await eventually(async () => assert.ok(await h.page.locator('.card[data-k^="s:"]').count() > 0));
        // Folded far down, the page scrolls as far as the installed list
        // goes; unfolded, that place is in the middle of the store.
        await scrollToCard(h, 's:pack-500');
        // Clicked where it is, as a keyboard user would, without
        // scrolling the header into view first.
        const fold = () => state(h, () => document.querySelector('[data-tg="store"]').click());
        await fold();
        await frames(h);
        await fold();
        const seen = await state(h, () => {
          const box = document.querySelector('.scroll').getBoundingClientRect();
          return [...document.querySelectorAll('.card[data-k^="s:"]')].filter((c) => {
            const r = c.getBoundingClientRect();
            return r.bottom > box.top && r.top < box.bottom;
          }).map((c) => c.dataset.k);
        });
        assert.ok(seen.length > 5 && !seen.includes('s:pack-0'), JSON.stringify(seen));
        assert.equal(await markup(h), await wholeMarkup(h));
      }));

  test('the progress of a store card out of the window draws nothing until it comes back', () => withPage(env,
      {rules: {store_catalog: {defer: true}}}, async (h) => {
        await answer(h, 'store_catalog', {packs: many, storeUrl: ''});
        await eventually(async () => assert.ok(await h.page.locator('.card[data-k^="s:"]').count() > 0));
        await h.page.click('[data-store="pack-2"]');
        await scrollToCard(h, 's:pack-400');
        const counts = await counted(h, async () => {
          for (let i = 1; i <= 20; i++) {
            window.__KV_TEST__.emit('pack-progress', {key: 'store:pack-2', phase: 'download', done: i, total: 40});
          }
        });
        assert.equal(counts.draws, 0);
        await scrollToCard(h, 's:pack-2');
        assert.equal(await h.text('[data-k="s:pack-2"] .st'), 'Downloading… 50%');
        assert.equal(await markup(h), await wholeMarkup(h));
      }));

  test('a store at the threshold draws every card', () => withPage(env,
      {rules: {store_catalog: {defer: true}}}, async (h) => {
        await answer(h, 'store_catalog', {packs: many.slice(0, 200), storeUrl: ''});
        await eventually(async () => assert.equal(await h.page.locator('.card[data-k^="s:"]').count(), 200));
        assert.equal(await h.page.locator('.spacer').count(), 0);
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
