// Progress events update the card they name in place. What they leave on
// the page must be what a whole redraw of the same state gives, and
// whatever else has changed, or needs a redraw's own work, must still get
// one.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {eventually, useBrowser} from './harness.mjs';
import {catalog, markup, pack, pastQuiet, sleep, storeItem, withPage} from './packs.mjs';

const env = useBrowser();
const state = (h, expr, arg) => h.page.evaluate(expr, arg);

// Marks the card `key` so that a test can tell whether a later redraw
// made it anew; answers whether it is still the marked element.
const mark = (h, key) => state(h, (k) => {
  document.querySelector(`[data-k="${k}"]`).__marked = true;
}, key);
const kept = (h, key) => state(h, (k) => document.querySelector(`[data-k="${k}"]`).__marked === true, key);

// The page after a whole redraw of the state as it is now.
async function redrawnWhole(h) {
  return state(h, () => {
    S.host = 'pr';
    draw();
    S.host = 'ae';
    draw();
  }).then(() => markup(h));
}

// Where a progress event can land: an installing file's queue card, a new
// store pack's card, and the installed card of a pack that the store
// updates. [name, rules, start (page function), events, card key, status]
const STORE = [storeItem('neon'), storeItem('alpha', {version: '2.0'})];
const CASES = [
  ['an installing file', {list_packs: {value: [pack('zeta')]}},
    async (h) => {
      await h.emit('open-files', ['C:\\a\\Alpha.kvpack', 'C:\\a\\Beta.kvpack']);
      await h.resolve('inspect_pack', pack('alpha', {size: 1000}));
      await h.resolve('inspect_pack', pack('beta'));
      await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
    },
    [[120, 1000], [377, 1000], [377, 1000], [999, 1000], [1000, 1000]].map(([done, total]) =>
      ({key: 'k1', phase: 'install', done, total})),
    'q:k1', 'Installing\u2026 99%'],
  ['a store download', {list_packs: {value: [pack('zeta')]}, store_catalog: catalog(STORE)},
    async (h) => {
      await eventually(async () => assert.equal(await h.page.locator('[data-store="neon"]').count(), 1));
      await h.page.click('[data-store="neon"]');
    },
    [[10, 1000], [500, 1000], [1000, 1000]].map(([done, total]) =>
      ({key: 'store:neon', phase: 'download', done, total})),
    's:neon', 'Downloading\u2026 100%'],
  ['an update of an installed pack', {list_packs: {value: [pack('alpha')]}, store_catalog: catalog(STORE)},
    async (h) => {
      await eventually(async () => assert.equal(await h.page.locator('[data-store="alpha"]').count(), 1));
      await h.page.click('[data-store="alpha"]');
    },
    [[1, 3], [2, 3]].map(([done, total]) => ({key: 'store:alpha', phase: 'download', done, total})),
    'i:alpha', 'Downloading\u2026 66%'],
];

describe('progress in place', () => {
  for (const [name, rules, begin, events, key, status] of CASES) {
    test(`${name}: its card is updated in place and shows what a whole redraw shows`, () => withPage(env,
        {rules}, async (h) => {
          await pastQuiet(h);
          await begin(h);
          await mark(h, key);
          for (const e of events) await h.emit('pack-progress', e);
          assert.equal(await h.text(`[data-k="${key}"] .st`), status);
          assert.equal(await kept(h, key), true);
          const inPlace = await markup(h);
          assert.equal(inPlace, await redrawnWhole(h));
          assert.equal(await kept(h, key), false);
        }));
  }

  test('the bar glides to each new width, and a redraw takes the glide on from where it is', () => withPage(env,
      {}, async (h) => {
        await pastQuiet(h);
        await CASES[0][2](h);
        const bar = () => state(h, () => {
          const i = document.querySelector('[data-k="q:k1"] .bar i');
          const glide = i.getAnimations().find((a) => a.transitionProperty === 'width');
          return {width: i.style.width, gliding: !!glide, now: parseFloat(getComputedStyle(i).width) /
              i.parentElement.getBoundingClientRect().width};
        });
        await sleep(350);
        await h.emit('pack-progress', {key: 'k1', phase: 'install', done: 800, total: 1000});
        const first = await bar();
        assert.equal(first.width, '80%');
        assert.equal(first.gliding, true);
        assert.ok(first.now < 0.5, JSON.stringify(first));
        // A whole redraw in the middle of the glide starts the new bar where
        // the old one was, not at its end.
        await sleep(100);
        await h.emit('pack-progress', {key: 'nobody', phase: 'install', done: 1, total: 2});
        const after = await bar();
        assert.equal(after.width, '80%');
        assert.equal(after.gliding, true);
        assert.ok(after.now > 0.05 && after.now < 0.79, JSON.stringify(after));
      }));
});

describe('progress that needs a redraw', () => {
  test('a new phase of a download fades its status in, as any new wording does', () => withPage(env,
      {rules: {list_packs: {value: [pack('zeta')]}, store_catalog: catalog(STORE)}}, async (h) => {
        await CASES[1][2](h);
        await pastQuiet(h);
        await sleep(300);
        const status = () => state(h, () => {
          const st = document.querySelector('[data-k="s:neon"] .st');
          return [st.textContent, st.classList.contains('st-in')];
        });
        await h.emit('pack-progress', {key: 'store:neon', phase: 'download', done: 900, total: 1000});
        assert.deepEqual(await status(), ['Downloading\u2026 90%', false]);
        await h.emit('pack-progress', {key: 'store:neon', phase: 'install', done: 1, total: 10});
        assert.deepEqual(await status(), ['Installing\u2026 10%', true]);
        // Once faded in, a new percentage of the same phase does not fade.
        await sleep(300);
        await h.emit('pack-progress', {key: 'store:neon', phase: 'install', done: 5, total: 10});
        assert.deepEqual(await status(), ['Installing\u2026 50%', false]);
      }));

  // Changes of the state that no redraw has shown yet, made behind the
  // page's back: the next progress event shows them with the rest.
  const UNDRAWN = [
    ['the end of a run', () => {
      S.installing = false;
    }, () => document.querySelector('#zone').getAttribute('aria-disabled')],
    ['a new notice', () => {
      S.notice = 'Look here';
    }, () => document.querySelector('.notice')?.textContent ?? null],
    ['a new pack list', () => {
      S.installed = [...S.installed, {id: 'new', name: 'New', version: '1', categories: [], presets: 1, size: 1, cover: null}];
    }, () => document.querySelector('[data-k="i:new"] .nm')?.textContent ?? null],
    ['a changed queue item', () => {
      S.queue[1].status = 'failed';
      S.queue[1].error = 'gone';
    }, () => document.querySelector('[data-k="q:k2"] .st').textContent],
  ];
  const BEFORE = ['true', null, null, 'Queued'];
  const AFTER = [null, 'Look here', 'New', 'gone'];
  UNDRAWN.forEach(([name, change, seen], i) => {
    test(`a progress event shows ${name} made without a redraw`, () => withPage(env,
        {rules: {list_packs: {value: [pack('zeta')]}}}, async (h) => {
          await CASES[0][2](h);
          assert.equal(await state(h, seen), BEFORE[i]);
          await h.page.evaluate(change);
          await h.emit('pack-progress', {key: 'k1', phase: 'install', done: 5, total: 10});
          assert.equal(await state(h, seen), AFTER[i]);
          assert.equal(await h.text('[data-k="q:k1"] .st'), 'Installing\u2026 50%');
        }));
  });

  test('a progress event within a ghost\'s life removes it, as any redraw does', () => withPage(env,
      {rules: {list_packs: {value: [pack('alpha'), pack('beta')]}, store_catalog: catalog(STORE)}}, async (h) => {
        await eventually(async () => assert.equal(await h.page.locator('[data-store="neon"]').count(), 1));
        await pastQuiet(h);
        await h.page.click('[data-store="neon"]');
        await h.rule('list_packs', {value: [pack('beta')]});
        await h.page.click('[data-del="alpha"]');
        await h.page.click('.dlg-ok');
        await eventually(async () => assert.ok(await h.page.locator('.ghost').count() > 0));
        await h.emit('pack-progress', {key: 'store:neon', phase: 'download', done: 1, total: 2});
        assert.equal(await h.page.locator('.ghost').count(), 0);
        assert.equal(await h.text('[data-k="s:neon"] .st'), 'Downloading\u2026 50%');
      }));

  test('in the Premiere Pro view progress goes on unseen and shows on the way back', () => withPage(env,
      {rules: {list_packs: {value: [pack('zeta')]}}}, async (h) => {
        await CASES[0][2](h);
        await h.page.click('[data-host="pr"]');
        await h.emit('pack-progress', {key: 'k1', phase: 'install', done: 3, total: 10});
        assert.equal(await h.page.locator('[data-k="q:k1"]').count(), 0);
        await h.page.click('[data-host="ae"]');
        assert.equal(await h.text('[data-k="q:k1"] .st'), 'Installing\u2026 30%');
        assert.equal(await state(h, () => document.querySelector('[data-k="q:k1"] .bar i').style.width), '30%');
      }));
});
