// The store sections: what each store pack offers, the counts, store jobs
// with their progress and failures, and the catalog's own states.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {eventually, useBrowser} from './harness.mjs';
import {cards, catalog, pack, storeItem, withPage} from './packs.mjs';

const env = useBrowser();
const state = (h, expr, arg) => h.page.evaluate(expr, arg);

// Installed: alpha 1.0 (the store has 1.10 with a download: an update),
// beta 2.0 (the store has 3.0 without a download: no update), gamma (not
// in the store). New: neon (free), paper (sold elsewhere, with a price),
// plain (downloadable, not free).
const INSTALLED = [pack('alpha', {version: '1.9'}), pack('beta', {version: '2.0'}), pack('gamma')];
const STORE = [
  storeItem('alpha', {version: '1.10'}),
  storeItem('neon', {free: true, description: 'Flickering tubes.'}),
  storeItem('beta', {version: '3.0', download: null}),
  storeItem('paper', {download: null, price: '$19', storeUrl: 'https://store.kestrova.com/paper'}),
  storeItem('plain', {download: {url: 'https://store.example/plain.kvpack', sha256: 'cd'.repeat(32), size: 0}, size: 5000}),
];
const FULL = {list_packs: {value: INSTALLED}, store_catalog: catalog(STORE)};

describe('store states', () => {
  test('new packs, updates and the counts', () => withPage(env, {rules: FULL}, async (h) => {
    await eventually(async () => assert.equal(await h.text('[data-k="h:store"] .tg'), 'New packs'));
    assert.deepEqual(await cards(h), [
      ['s:neon', 'Neon', 'Download'],
      ['s:paper', 'Paper', 'Download'],
      ['s:plain', 'Plain', 'Download'],
      ['i:alpha', 'Alpha', 'Update to v1.10'],
      ['i:beta', 'Beta', 'Installed'],
      ['i:gamma', 'Gamma', 'Installed'],
    ]);
    assert.equal(await h.text('[data-k="h:inst"] .tg'), 'Installed packs \u00b7 31 update');
    assert.equal(await h.text('[data-k="h:inst"] .tag'), '1 update');
    assert.equal(await h.text('.tab[data-host="ae"] .n'), '3/6');
    assert.equal(await h.text('.tab[data-host="ae"] .n b'), '3');
    assert.deepEqual(await state(h, () => {
      const right = (id) => document.querySelector(`[data-k="s:${id}"] .store-right`);
      return ['neon', 'paper', 'plain'].map((id) => [...right(id).children].map((c) =>
        [c.className, c.textContent, c.getAttribute('data-store'), c.getAttribute('data-buy'), c.getAttribute('title')]));
    }), [
      [['tag', 'Free', null, null, null], ['small', 'Download', 'neon', null, null]],
      [['price', '$19', null, null, null], ['small', 'Download', null, 'paper', 'https://store.kestrova.com/paper']],
      [['small', 'Download', 'plain', null, null]],
    ]);
    assert.deepEqual(await state(h, () => [...document.querySelectorAll('[data-k="s:neon"] .meta')].map((m) => m.textContent)),
        ['Text \u00b7 6 presets \u00b7 1.0 MB \u00b7 v1.0', 'Flickering tubes.']);
    assert.equal(await h.text('[data-k="s:neon"] .tag'), 'New');
  }));

  // The boxes of a store card's name, its text and its "New" tag, and what
  // lies at the middle of the tag.
  const nameBoxes = (h, id) => state(h, (k) => {
    const card = document.querySelector(`[data-k="s:${k}"]`);
    const nm = card.querySelector('.nm');
    const text = nm.querySelector('.nm-text');
    const tag = nm.querySelector('.tag');
    const box = (el) => el.getBoundingClientRect().toJSON();
    const t = box(tag);
    const hit = document.elementFromPoint(t.left + t.width / 2, t.top + t.height / 2);
    const cs = getComputedStyle(text);
    return {card: box(card), ci: box(card.querySelector('.ci')), nm: box(nm), text: box(text), tag: t,
      right: box(card.querySelector('.store-right')), tagText: tag.textContent, tagHit: hit === tag,
      cut: text.scrollWidth > text.clientWidth, ellipsis: cs.textOverflow, overflow: cs.overflow,
      name: text.textContent};
  }, id);
  const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 &&
      a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;

  for (const viewport of [{width: 1040, height: 760}, {width: 760, height: 560}]) {
    test(`a 200-character name ends in an ellipsis and keeps its "New" tag in view at ${viewport.width}`,
        () => withPage(env, {viewport, rules: {store_catalog: catalog([
          storeItem('long', {name: 'Cinematic Light Leaks '.repeat(10).slice(0, 200), free: true}),
          storeItem('short', {name: 'Ink'}),
        ])}}, async (h) => {
          await eventually(async () => assert.equal(await h.page.locator('[data-k="s:long"]').count(), 1));
          const b = await nameBoxes(h, 'long');
          assert.equal(b.name.length, 200);
          assert.equal(b.tagText, 'New');
          assert.ok(b.tag.width > 20 && b.tag.height > 10, JSON.stringify(b.tag));
          // The whole tag is on the card, in the text column, left of the buttons.
          for (const [what, outer] of [['card', b.card], ['column', b.ci], ['name', b.nm]]) {
            assert.ok(inside(b.tag, outer), `tag ${JSON.stringify(b.tag)} outside the ${what} ${JSON.stringify(outer)}`);
          }
          assert.ok(b.tag.right <= b.right.left, `tag ends at ${b.tag.right}, buttons start at ${b.right.left}`);
          assert.ok(b.tagHit, 'something covers the tag');
          // The name's text is cut with an ellipsis before the tag.
          assert.deepEqual([b.cut, b.ellipsis, b.overflow], [true, 'ellipsis', 'hidden']);
          assert.ok(b.text.right <= b.tag.left, `text ends at ${b.text.right}, tag starts at ${b.tag.left}`);
          assert.ok(b.text.width > 100, `only ${b.text.width} px of the name show`);
          // A short name is whole, with the tag right after it.
          const s = await nameBoxes(h, 'short');
          assert.equal(s.cut, false);
          assert.ok(s.tag.left - s.text.right >= 4 && s.tag.left - s.text.right <= 8,
              `tag ${s.tag.left - s.text.right} px after the name`);
          assert.ok(Math.abs((s.tag.top + s.tag.bottom) - (s.text.top + s.text.bottom)) <= 2,
              'the tag is not centred on the name\'s line');
        }));
  }

  // [catalog packs, installed, section title, note]
  const NOTES = [
    [[], [], 'New pack', 'No new packs right now.'],
    [[storeItem('alpha')], [pack('alpha')], 'New pack', 'You have every new pack. Nice!'],
    [[storeItem('alpha')], [], 'New pack', null],
  ];
  for (const [packs, installed, title, note] of NOTES) {
    test(`${packs.length} in the store, ${installed.length} installed: ${title}, ${note}`, () => withPage(env,
        {rules: {list_packs: {value: installed}, store_catalog: catalog(packs)}}, async (h) => {
          await eventually(async () => assert.equal(await h.text('#reloadStore'), 'Refresh'));
          assert.equal(await h.text('[data-k="h:store"] .tg'), title);
          assert.equal(await h.text('[data-k="e:store"]'), note);
        }));
  }

  test('buy opens the pack page, else the catalog page, else the store home', () => withPage(env, {rules: {
    store_catalog: catalog([storeItem('one', {download: null, storeUrl: 'https://store.kestrova.com/one'}),
      storeItem('two', {download: null})]),
  }}, async (h) => {
    await eventually(async () => assert.equal(await h.page.locator('[data-buy]').count(), 2));
    await h.page.click('[data-buy="one"]');
    await h.page.click('[data-buy="two"]');
    await state(h, () => {
      S.catalog.storeUrl = '';
      draw();
    });
    await h.page.click('[data-buy="two"]');
    const urls = (await h.callsOf('open_url')).map((c) => c.args.url);
    assert.deepEqual(urls.slice(0, 2), ['https://store.kestrova.com/one', 'https://store.kestrova.com/packs']);
    assert.equal(urls[2], await state(h, () => STORE_HOME));
    assert.match(urls[2], /^https:\/\//);
    assert.equal((await h.callsOf('install_store_pack')).length, 0);
  }));

  test('isNewer compares numbers piece by piece', async () => withPage(env, {}, async (h) => {
    const CASES = [
      ['1.9', '1.10', true], ['1.10', '1.9', false], ['1.2', '1.2.0', false], ['1.2.0', '1.2', false],
      ['1.2', '1.2.1', true], ['', '0.1', true], [null, undefined, false], ['beta', '1', true],
      ['v2', '1', true], ['1-2', '1.3', true], [' 3', '2', false], ['2.0', '+3', false],
      ['1.0.0', '1.0.0-rc1', false],
    ];
    const got = await state(h, (cases) => cases.map(([a, b]) => isNewer(a, b)), CASES);
    assert.deepEqual(got, CASES.map((c) => c[2]));
  }));
});

describe('store jobs', () => {
  test('a download runs with live progress, once, and ends in the installed list', () => withPage(env,
      {rules: FULL}, async (h) => {
        await eventually(async () => assert.equal(await h.page.locator('[data-store="neon"]').count(), 1));
        await h.page.dblclick('[data-store="neon"]');
        await h.page.evaluate(() => installFromStore('neon'));
        assert.equal(await h.pending('install_store_pack'), 1);
        assert.deepEqual((await h.callsOf('install_store_pack')).map((c) => c.args), [{
          id: 'neon', key: 'store:neon',
          download: {url: 'https://store.example/neon.kvpack', sha256: 'ab'.repeat(32), size: 1000},
        }]);
        const line = () => state(h, () => {
          const c = document.querySelector('[data-k="s:neon"]');
          return [c.querySelector('.st').textContent, c.querySelector('.bar i').style.width,
            c.querySelector('.th').classList.contains('beat'), c.querySelector('.store-right').textContent];
        });
        assert.deepEqual(await line(), ['Downloading\u2026 0%', '0%', true, '']);
        await h.emit('pack-progress', {key: 'store:neon', phase: 'download', done: 500, total: 1000});
        assert.deepEqual(await line(), ['Downloading\u2026 50%', '50%', true, '']);
        await h.emit('pack-progress', {key: 'store:neon', phase: 'install', done: 7, total: 7});
        assert.deepEqual(await line(), ['Installing\u2026 100%', '100%', true, '']);
        // Focus meanwhile does not reload the pack list.
        const lists = (await h.callsOf('list_packs')).length;
        await h.focusWindow();
        await h.settle();
        assert.equal((await h.callsOf('list_packs')).length, lists);

        await h.rule('list_packs', {value: [...INSTALLED, pack('neon')]});
        await h.resolve('install_store_pack', {pack: pack('neon'), replaced: null});
        await eventually(async () => assert.equal(await h.page.locator('[data-k="s:neon"]').count(), 0));
        assert.deepEqual(await state(h, () => S.jobs.neon), {status: 'done'});
        assert.equal(await h.text('[data-k="i:neon"] .ok'), 'Installed');
        assert.equal(await h.text('.tab[data-host="ae"] .n'), '4/6');
      }));

  test('a job with nothing to go by shows 0% until the first event', () => withPage(env, {rules: FULL}, async (h) => {
    await eventually(async () => assert.equal(await h.page.locator('[data-store="plain"]').count(), 1));
    await h.page.click('[data-store="plain"]');
    assert.equal(await state(h, () => S.jobs.plain.total), 5000);
    await state(h, () => {
      S.catalog.packs.find((p) => p.id === 'plain').size = 0;
      S.jobs = {};
      installFromStore('plain');
    });
    assert.equal(await state(h, () => S.jobs.plain.total), 0);
    assert.equal(await h.text('[data-k="s:plain"] .st'), 'Downloading\u2026 0%');
  }));

  test('a failed download shows its message and offers Download again', () => withPage(env,
      {rules: FULL}, async (h) => {
        await eventually(async () => assert.equal(await h.page.locator('[data-store="neon"]').count(), 1));
        await h.page.click('[data-store="neon"]');
        const lists = (await h.callsOf('list_packs')).length;
        await h.reject('install_store_pack', 'The download does not match its checksum.');
        await eventually(async () => assert.equal((await h.callsOf('list_packs')).length, lists + 1));
        assert.deepEqual(await state(h, () => {
          const c = document.querySelector('[data-k="s:neon"]');
          return [c.querySelector('.meta.err').textContent, c.querySelector('[data-store]').textContent,
            c.querySelector('.th').classList.contains('beat')];
        }), ['The download does not match its checksum.', 'Download', false]);
        // A new job replaces the failed record.
        await h.page.click('[data-store="neon"]');
        assert.equal(await state(h, () => S.jobs.neon.status), 'running');
        assert.equal(await h.page.locator('[data-k="s:neon"] .meta.err').count(), 0);
      }));

  test('an update runs on the installed card, which can\'t be deleted meanwhile', () => withPage(env,
      {rules: FULL}, async (h) => {
        await eventually(async () => assert.equal(await h.page.locator('[data-store="alpha"]').count(), 1));
        await h.page.click('[data-store="alpha"]');
        await h.emit('pack-progress', {key: 'store:alpha', phase: 'install', done: 1, total: 4});
        assert.deepEqual(await state(h, () => {
          const c = document.querySelector('[data-k="i:alpha"]');
          return [c.querySelector('.st.run').textContent, c.querySelector('[data-del]').disabled,
            c.querySelector('.th').classList.contains('beat')];
        }), ['Installing\u2026 25%', true, true]);
        // A job key that names no running job changes nothing.
        await h.emit('pack-progress', {key: 'store:beta', phase: 'install', done: 1, total: 1});
        assert.equal(await state(h, () => S.jobs.beta), undefined);
      }));
});

describe('catalog', () => {
  test('a refresh keeps the last catalog until its answer; a failure drops it', () => withPage(env,
      {rules: FULL}, async (h) => {
        await eventually(async () => assert.equal(await h.page.locator('[data-k="s:neon"]').count(), 1));
        await h.rule('store_catalog', {defer: true});
        await h.page.click('#reloadStore');
        assert.equal(await h.text('#reloadStore'), 'Loading\u2026');
        assert.equal(await h.page.locator('[data-k="s:neon"]').count(), 1);
        await h.reject('store_catalog', 'The store could not be reached. Check the internet connection.');
        await eventually(async () => assert.equal(await h.text('#reloadStore'), 'Refresh'));
        assert.equal(await h.text('[data-k="h:store"] + .body .empty'),
            'The store could not be reached. Check the internet connection.');
        assert.equal(await h.page.locator('.notice').count(), 0);
        // Without a catalog nothing counts as new or as an update.
        assert.equal(await h.text('.tab[data-host="ae"] .n'), '3');
        assert.equal(await h.page.locator('[data-k="h:inst"] .tag').count(), 0);
        await h.page.click('#reloadStore');
        assert.equal(await h.text('[data-k="h:store"] + .body .empty'), 'Loading the store\u2026');
      }));
});
