// The side bar: host tabs and the packs-folder link, the account button,
// its label, initials and menu, and the preview player.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import http from 'node:http';
import {after, describe, test} from 'node:test';

import {eventually, useBrowser} from './harness.mjs';
import {catalog, pack, storeItem, withPage} from './packs.mjs';

const env = useBrowser();
const state = (h, expr, arg) => h.page.evaluate(expr, arg);

const account = (fields) => ({value: {signedIn: true, name: '', email: '', keyHint: 'KV-\u2022\u2022\u2022\u2022-7Q2F', ...fields}});

describe('account', () => {
  // [account_info rule, label, initials ('' = the user icon)]
  const CASES = [
    [account({name: 'Ann Lee', email: 'ann@example.com'}), 'ann@example.com', 'AL'],
    [account({name: 'ann', email: 'ann@example.com'}), 'ann@example.com', 'A'],
    [account({name: '  \u00e9lise   de-la  Tour '}), '  \u00e9lise   de-la  Tour ', '\u00c9D'],
    [account({email: 'john.doe_x@example.com'}), 'john.doe_x@example.com', 'JD'],
    [account({email: '@example.com'}), '@example.com', ''],
    [account({}), 'Signed in', ''],
    [{value: {signedIn: false, name: 'Ann Lee', email: 'ann@example.com', keyHint: ''}}, 'Not signed in', ''],
    [{error: 'The license file could not be read.'}, 'Not signed in', ''],
  ];
  for (const [rule, label, initials] of CASES) {
    test(`${JSON.stringify(rule)}: ${label}, ${initials || 'user icon'}`, () => withPage(env,
        {rules: {account_info: rule}}, async (h) => {
          await eventually(async () => assert.equal(await h.text('.acc-mail'), label));
          assert.deepEqual(await state(h, () => {
            const b = document.getElementById('account');
            const a = b.querySelector('.account');
            return [b.title, b.getAttribute('aria-label'), a.classList.contains('on'),
              a.querySelector('svg') ? '' : a.textContent];
          }), [label, 'Account', initials !== '', initials]);
        }));
  }

  test('the menu: signed in, reloads on opening, store link keeps it open, outside click closes it',
      () => withPage(env, {rules: {account_info: account({email: 'j.d@example.com'})}}, async (h) => {
        await eventually(async () => assert.equal(await h.text('.acc-mail'), 'j.d@example.com'));
        assert.equal(await h.page.locator('.acc-menu').count(), 0);
        const before = (await h.callsOf('account_info')).length;
        await h.page.click('#account');
        assert.equal((await h.callsOf('account_info')).length, before + 1);
        assert.deepEqual(await state(h, () => [...document.querySelector('.acc-menu').children]
            .map((c) => [c.className, c.textContent])), [
          ['acc-name', 'Kestrova user'],
          ['acc-line', 'j.d@example.com'],
          ['acc-line', 'License KV-\u2022\u2022\u2022\u2022-7Q2F'],
          ['acc-note', 'The manager uses the license activated in the Kestrova panel.'],
          ['link', 'Open the Kestrova store'],
        ]);
        await h.page.click('.acc-menu .link');
        assert.deepEqual((await h.callsOf('open_url')).map((c) => c.args), [{url: 'https://store.kestrova.com/packs'}]);
        await h.page.click('.acc-menu .acc-note');
        await h.settle();
        assert.equal(await h.page.locator('.acc-menu').count(), 1);
        // Redraws leave it open.
        await h.emit('pack-progress', {key: 'k9', phase: 'install', done: 1, total: 2});
        assert.equal(await h.page.locator('.acc-menu').count(), 1);
        await h.page.click('.zone-title');
        assert.equal(await h.page.locator('.acc-menu').count(), 0);
        // The zone click still did its own work.
        await eventually(async () => assert.equal((await h.callsOf('pick_packs')).length, 1));
        // The account button flips it.
        await h.page.click('#account');
        await h.page.click('#account');
        assert.equal(await h.page.locator('.acc-menu').count(), 0);
      }));

  test('the menu: not signed in; the store home without a catalog', () => withPage(env,
      {rules: {store_catalog: {error: 'offline'}}}, async (h) => {
        await eventually(async () => assert.equal(await h.text('#reloadStore'), 'Refresh'));
        await h.page.click('#account');
        assert.equal(await h.text('.acc-name'), 'Not signed in');
        assert.equal(await h.text('.acc-note'), 'Activate your license in the Kestrova panel ' +
            '(Window > Extensions > Kestrova). The manager then shows the packs it owns.');
        assert.equal(await h.page.locator('.acc-line').count(), 0);
        assert.equal(await state(h, () => document.querySelector('.acc-menu [data-url]').dataset.url),
            await state(h, () => STORE_HOME));
      }));
});

describe('host tabs', () => {
  test('Premiere Pro shows only the coming-soon view; back returns; the folder link works in both', () => withPage(env,
      {rules: {list_packs: {error: "Can't read the packs folder"}}}, async (h) => {
        await eventually(async () => assert.equal(await h.text('.notice'), "Can't read the packs folder"));
        await h.page.click('#openFolder');
        await h.page.click('[data-host="pr"]');
        assert.deepEqual(await state(h, () => [...document.querySelector('.main').children].map((c) => c.className)),
            ['notice', 'soon-view']);
        assert.deepEqual(await state(h, () => [...document.querySelector('.soon-view').children]
            .map((c) => c.textContent)), ['Pr', 'Premiere Pro is coming soon',
          'Kestrova for Adobe Premiere Pro is on its way. Until then, packs install for After Effects.',
          'Back to After Effects']);
        assert.equal(await state(h, () => document.querySelector('.tab.on').dataset.host), 'pr');
        await h.page.click('#openFolder');
        assert.equal((await h.callsOf('open_packs_folder')).length, 2);
        await h.page.click('.soon-view [data-host="ae"]');
        assert.equal(await h.page.locator('#zone').count(), 1);
        assert.equal(await state(h, () => document.querySelector('.tab.on').dataset.host), 'ae');
      }));

  test('a drag in the Premiere Pro view redraws; the zone shows it on the way back', () => withPage(env, {}, async (h) => {
    await h.page.click('[data-host="pr"]');
    await h.emit('drag', true);
    await h.page.click('[data-host="ae"]');
    assert.equal(await h.text('.zone-title'), 'Release to add');
    await h.emit('drag', false);
    assert.equal(await h.text('.zone-title'), 'Drag packs here');
  }));
});

describe('preview', () => {
  let media = null;
  const video = readFile(new URL('./fixtures/preview.webm', import.meta.url));
  async function mediaUrl() {
    if (!media) {
      const body = await video;
      media = http.createServer((req, res) => {
        res.writeHead(200, {'Content-Type': 'video/webm', 'Content-Length': body.length,
          'Cache-Control': 'no-store'});
        res.end(body);
      });
      await new Promise((r) => media.listen(0, '127.0.0.1', r));
    }
    return `http://127.0.0.1:${media.address().port}/preview.webm`;
  }
  after(() => media && new Promise((r) => {
    media.closeAllConnections();
    media.close(r);
  }));

  const player = (h) => state(h, () => {
    const w = document.querySelector('.pv-wrap');
    if (!w) return null;
    const v = w.querySelector('video');
    return {on: w.classList.contains('on'), name: w.querySelector('.pv-name').textContent,
      src: v.getAttribute('src'), muted: v.muted, loop: v.loop, paused: v.paused, time: v.currentTime};
  });

  async function open(h) {
    const url = await mediaUrl();
    await state(h, (u) => {
      S.catalog = {storeUrl: '', packs: [
        {id: 'neon', name: 'Neon <Signs>', version: '1', description: '', categories: [], presets: 1, size: 1,
          cover: null, preview: u, price: '', owned: false, free: true, storeUrl: '', download: null},
        {id: 'plain', name: 'Plain', version: '1', description: '', categories: [], presets: 1, size: 1,
          cover: null, preview: '', price: '', owned: false, free: true, storeUrl: '', download: null}]};
      draw();
    }, url);
    return url;
  }

  test('a picture with a preview plays it muted and looping from the start; Escape closes it', () => withPage(env, {},
      async (h) => {
        const url = await open(h);
        await h.page.click('[data-k="s:plain"] .th');
        assert.equal(await player(h), null);
        await h.page.click('[data-k="s:neon"] .th');
        let p = await player(h);
        assert.deepEqual([p.on, p.name, p.src, p.muted, p.loop], [true, 'Neon <Signs>', url, true, true]);
        await eventually(async () => assert.ok((await player(h)).time > 0.2));
        assert.equal((await player(h)).paused, false);
        // Redraws leave it alone.
        await h.emit('pack-progress', {key: 'k1', phase: 'install', done: 1, total: 2});
        assert.equal((await player(h)).on, true);
        await h.page.keyboard.press('Escape');
        p = await player(h);
        assert.deepEqual([p.on, p.paused], [false, true]);

        // Reopening restarts the same video without setting a new source.
        await state(h, () => {
          window.srcSets = 0;
          const v = document.querySelector('.pv-wrap video');
          v.addEventListener('emptied', () => window.srcSets++);
        });
        await h.page.click('[data-k="s:neon"] .th');
        p = await player(h);
        assert.ok(p.on && p.time < 0.2, JSON.stringify(p));
        assert.equal(await state(h, () => window.srcSets), 0);
        assert.equal(await state(h, () => document.querySelectorAll('.pv-wrap').length), 1);
      }));

  test('the close button and a click around the box close it; a click in the box does not', () => withPage(env, {},
      async (h) => {
        await open(h);
        await h.page.click('[data-k="s:neon"] .th');
        await h.page.click('.pv-name');
        assert.equal((await player(h)).on, true);
        await h.page.click('.pv-close');
        assert.deepEqual([(await player(h)).on, (await player(h)).paused], [false, true]);
        await h.page.click('[data-k="s:neon"] .th');
        await h.page.mouse.click(5, 5);
        assert.equal((await player(h)).on, false);
        // Escape after closing is left to others.
        const prevented = await state(h, () => {
          const e = new KeyboardEvent('keydown', {key: 'Escape', cancelable: true});
          document.dispatchEvent(e);
          return e.defaultPrevented;
        });
        assert.equal(prevented, false);
      }));

  test('installed and queued packs take the preview of the store pack', () => withPage(env,
      {rules: {list_packs: {value: [pack('neon')]}}}, async (h) => {
        const url = await open(h);
        assert.equal(await state(h, () => document.querySelector('[data-k="i:neon"] .th').dataset.preview), url);
      }));
});
