// The card animation as the user sees it: what fades in, what fades out
// where it stood, what slides, glides or cross-fades, across redraws.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {eventually, useBrowser} from './harness.mjs';
import {catalog, pack, pastQuiet, sleep, storeItem, withPage} from './packs.mjs';

const env = useBrowser();
const state = (h, expr, arg) => h.page.evaluate(expr, arg);
const redraw = (h) => h.emit('pack-progress', {key: 'nobody', phase: 'install', done: 1, total: 2});

// [has enter, animation delay in ms] of the element keyed `key`.
const entry = (h, key) => state(h, (k) => {
  const el = document.querySelector(`[data-k="${k}"]`);
  return [el.classList.contains('enter'), parseFloat(el.style.animationDelay || 'NaN')];
}, key);

describe('entering', () => {
  test('a new card fades in, and a redraw carries the fade on instead of restarting it', () => withPage(env,
      {rules: {list_packs: {value: [pack('zeta')]}}}, async (h) => {
        await pastQuiet(h);
        await h.emit('open-files', ['C:\\a\\Alpha.kvpack']);
        const [on, delay] = await entry(h, 'q:k1');
        assert.ok(on && delay <= 0 && delay > -30, `${on} ${delay}`);
        await sleep(120);
        await redraw(h);
        // The entry goes on where it was: its progress is not back at 0.
        const progress = await state(h, () => document.querySelector('[data-k="q:k1"]').getAnimations()
            .find((a) => a.animationName === 'card-in').effect.getComputedTiming().progress);
        assert.ok(progress >= 0.35, `progress ${progress}`);
        await sleep(200);
        await redraw(h);
        assert.deepEqual((await entry(h, 'q:k1'))[0], false);
      }));
});

describe('status and bar', () => {
  test('the status fades only when its wording changes; the bar glides', () => withPage(env, {}, async (h) => {
    await pastQuiet(h);
    await h.emit('open-files', ['C:\\a\\Alpha.kvpack']);
    const status = () => state(h, () => {
      const st = document.querySelector('[data-k="q:k1"] .st');
      return [st.textContent, st.classList.contains('st-in')];
    });
    // First sight: no fade of the status.
    assert.deepEqual(await status(), ['Checking\u2026', false]);
    await h.resolve('inspect_pack', pack('alpha', {size: 100}));
    await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
    assert.deepEqual(await status(), ['Installing\u2026 0%', true]);
    await sleep(300);
    await h.emit('pack-progress', {key: 'k1', phase: 'install', done: 41, total: 100});
    assert.deepEqual(await status(), ['Installing\u2026 41%', false]);
    await h.emit('pack-progress', {key: 'k1', phase: 'install', done: 42, total: 100});
    assert.deepEqual(await status(), ['Installing\u2026 42%', false]);
    // The bar glides from its last width: a running width transition.
    const glide = () => state(h, () => {
      const i = document.querySelector('[data-k="q:k1"] .bar i');
      return i.getAnimations().filter((a) => a.transitionProperty === 'width').length;
    });
    await h.emit('pack-progress', {key: 'k1', phase: 'install', done: 90, total: 100});
    assert.equal(await glide(), 1);
    assert.deepEqual(await state(h, () => ANIM.bars.get('q:k1')), {width: '90%', background: ''});
    await sleep(350);
    await redraw(h);
    assert.equal(await glide(), 0);
    await h.resolve('install_pack', {pack: pack('alpha', {size: 100}), replaced: null});
    await eventually(async () => assert.deepEqual(await status(), ['Installed', true]));
    assert.equal(await glide(), 1);
  }));
});

describe('leaving and moving', () => {
  test('leaving queue cards fade in place without ghosts, the rest slides up, the pack fades in', () => withPage(env,
      {rules: {list_packs: {value: [pack('zeta')]}}}, async (h) => {
        await pastQuiet(h);
        await h.emit('open-files', ['C:\\a\\Alpha.kvpack', 'C:\\a\\Beta.kvpack']);
        await h.resolve('inspect_pack', pack('alpha'));
        await h.reject('inspect_pack', 'broken');
        await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
        await h.rule('list_packs', {value: [pack('alpha'), pack('zeta')]});
        await h.resolve('install_pack', {pack: pack('alpha'), replaced: null});
        await eventually(async () => assert.equal(
            await state(h, () => document.querySelector('[data-k="q:k1"]').classList.contains('leave')), true), 2500);
        // The moment the card goes: what slides, what enters, what is left behind.
        const seen = await state(h, () => new Promise((resolve) => {
          const poll = () => {
            if (document.querySelector('[data-k="q:k1"]')) return setTimeout(poll, 2);
            const failed = document.querySelector('[data-k="q:k2"]');
            resolve({ghosts: document.querySelectorAll('.ghost').length,
              slide: failed.style.transition, slides: failed.getAnimations().map((a) => a.transitionProperty),
              enter: document.querySelector('[data-k="i:alpha"]').classList.contains('enter'),
              zeta: document.querySelector('[data-k="i:zeta"]').style.transition});
          };
          poll();
        }));
        assert.equal(seen.ghosts, 0);
        assert.match(seen.slide, /transform 0\.3s cubic-bezier\(0\.2, 0\.8, 0\.2, 1\)/);
        assert.deepEqual(seen.slides, ['transform']);
        assert.equal(seen.enter, true);
        await sleep(400);
        assert.equal(await state(h, () => document.querySelector('[data-k="q:k2"]').style.transition), '');
        // The memory holds only what is on the page.
        assert.deepEqual(await state(h, () => [[...ANIM.born.keys()].sort(), [...ANIM.status.keys()].sort(),
          [...ANIM.bars.keys()].sort(), ANIM.leaving.size]), [
          ['e:store', 'h:inst', 'h:store', 'i:alpha', 'i:zeta', 'q:k2'],
          ['i:alpha', 'i:zeta', 'q:k2'], ['q:k2'], 0]);
      }));

  test('a finished download leaves as a ghost, the moved cards cross-fade, the pack enters after', () => withPage(env,
      {rules: {list_packs: {value: [pack('alpha')]}, store_catalog: catalog([storeItem('neon'), storeItem('paper')])}},
      async (h) => {
        await eventually(async () => assert.equal(await h.page.locator('[data-store="neon"]').count(), 1));
        await pastQuiet(h);
        await h.page.click('[data-store="neon"]');
        await h.rule('list_packs', {value: [pack('alpha'), pack('neon')]});
        const seen = await state(h, () => new Promise((resolve) => {
          const t0 = performance.now();
          window.__KV_TEST__.settle('install_store_pack', {value: {pack: {}, replaced: null}});
          const poll = () => {
            if (document.querySelector('[data-k="s:neon"]')) return setTimeout(poll, 2);
            const ghosts = [...document.querySelectorAll('.scroll > .ghost')];
            const at = (k) => document.querySelector(`[data-k="${k}"]`);
            const result = {
              ghosts: ghosts.map((g) => [g.dataset.k ?? null, g.style.position, g.querySelector('.nm')?.firstChild.textContent ?? '']),
              neonDelay: at('i:neon').style.animationDelay,
              alphaDelay: at('i:alpha').style.animationDelay,
              paperMoved: at('s:paper').classList.contains('enter'),
            };
            const wait = () => {
              if (document.querySelector('.ghost')) return setTimeout(wait, 5);
              result.life = performance.now() - t0;
              resolve(result);
            };
            wait();
          };
          poll();
        }));
        // The store card and the cards that moved up with it
        // fade out where they stood, and nothing keeps a key.
        assert.deepEqual(seen.ghosts.map((g) => g[0]), seen.ghosts.map(() => null));
        assert.ok(seen.ghosts.every((g) => g[1] === 'absolute'));
        assert.ok(seen.ghosts.some((g) => g[2] === 'Neon'), JSON.stringify(seen.ghosts));
        assert.ok(seen.ghosts.some((g) => g[2] === 'Alpha'), JSON.stringify(seen.ghosts));
        // The new card and the moved one wait for the ghosts (a positive delay).
        assert.ok(parseFloat(seen.neonDelay) > 200 && parseFloat(seen.neonDelay) <= 250, seen.neonDelay);
        assert.ok(parseFloat(seen.alphaDelay) > 200, seen.alphaDelay);
        assert.ok(seen.life >= 290 && seen.life < 1200, `ghosts gone after ${seen.life} ms`);
      }));

  test('a redraw within a ghost\'s life removes it at once', () => withPage(env,
      {rules: {list_packs: {value: [pack('alpha'), pack('beta')]}}}, async (h) => {
        await pastQuiet(h);
        await h.rule('list_packs', {value: [pack('beta')]});
        await h.page.click('[data-del="alpha"]');
        await h.page.click('.dlg-ok');
        await eventually(async () => assert.ok(await h.page.locator('.ghost').count() > 0));
        await redraw(h);
        assert.equal(await h.page.locator('.ghost').count(), 0);
      }));

  test('folding slides the header below; folded cards neither slide nor fade', () => withPage(env,
      {rules: {list_packs: {value: [pack('alpha')]}, store_catalog: catalog([storeItem('neon'), storeItem('paper')])}},
      async (h) => {
        await eventually(async () => assert.equal(await h.page.locator('[data-k="s:paper"]').count(), 1));
        await pastQuiet(h);
        await h.page.click('[data-tg="store"]');
        assert.match(await state(h, () => document.querySelector('[data-k="h:inst"]').style.transition), /cubic-bezier/);
        assert.equal(await h.page.locator('.ghost').count(), 0);
        await h.page.click('[data-tg="inst"]');
        await h.page.click('[data-tg="store"]');
        assert.equal(await h.page.locator('.ghost').count(), 0);
        assert.equal(await h.page.locator('.enter').count(), 0);
        assert.equal(await state(h, () => document.querySelector('[data-k="i:alpha"]').style.transition), '');
        await h.page.click('[data-tg="inst"]');
        assert.equal(await h.page.locator('.enter').count(), 0);
      }));
});
