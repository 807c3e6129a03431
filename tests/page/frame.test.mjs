// The page frame: start sequence, events, notice bar, focus refresh,
// folding sections, escaping of native texts and the failure table.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {PRODUCT_CURRENT} from './bridge.mjs';
import {eventually, openPage, useBrowser} from './harness.mjs';

const env = useBrowser();

async function withPage(options, body) {
  const h = await openPage(env, options);
  try {
    await body(h);
    assert.deepEqual(h.errors.map(String), []);
  } finally {
    await h.close();
  }
}

const DEFER_ALL = {
  product_state: {defer: true}, list_packs: {defer: true}, account_info: {defer: true},
  startup_files: {defer: true}, store_catalog: {defer: true},
};

describe('start sequence', () => {
  for (const [name, settleAccount] of [
    ['account answers', (h) => h.resolve('account_info', {signedIn: true, name: 'Ann Lee', email: 'a@x.io', keyHint: 'KV-…1234'})],
    ['account fails', (h) => h.reject('account_info', 'license unreadable')],
  ]) {
    test(`calls in order, catalog after the account (${name})`, () => withPage({rules: DEFER_ALL}, async (h) => {
      assert.deepEqual(await h.subscriptions(), ['drag', 'open-files', 'install-log', 'pack-progress']);
      assert.deepEqual(await h.calls(), [
        {name: 'product_state'}, {name: 'list_packs'}, {name: 'account_info'}, {name: 'startup_files'},
      ].map((c) => ({...c, args: undefined})));
      // The first draw came before any answer.
      assert.equal(await h.text('.product-meta'), 'Checking\u2026');
      assert.equal(await h.text('.product-status'), null);
      assert.deepEqual(await h.page.evaluate(() => [upd.textContent, upd.disabled]), ['\u2026', true]);
      assert.equal(await h.text('.body .empty'), 'The store is not loaded.');

      await settleAccount(h);
      await eventually(async () => assert.equal(await h.pending('store_catalog'), 1));
      assert.equal(await h.text('#reloadStore'), 'Loading\u2026');
      assert.equal(await h.text('.body .empty'), 'Loading the store\u2026');
      assert.equal(await h.page.locator('.notice').count(), 0);
    }));
  }

  test('startup files are queued; a failure of startup_files is ignored', async () => {
    await withPage({rules: {startup_files: {value: ['C:\\p\\One.kvpack', 'C:\\p\\notes.txt', 'C:\\p\\Two.KVPACK']}}},
        async (h) => {
          await eventually(async () => assert.equal((await h.callsOf('inspect_pack')).length, 2));
          assert.deepEqual((await h.callsOf('inspect_pack')).map((c) => c.args),
              [{path: 'C:\\p\\One.kvpack'}, {path: 'C:\\p\\Two.KVPACK'}]);
          assert.deepEqual(await h.page.evaluate(() => S.queue.map((q) => [q.key, q.name, q.status])),
              [['k1', 'One', 'checking'], ['k2', 'Two', 'checking']]);
        });
    await withPage({rules: {startup_files: {error: 'gone'}}}, async (h) => {
      await h.settle();
      assert.equal(await h.page.locator('.notice').count(), 0);
      assert.equal((await h.callsOf('inspect_pack')).length, 0);
    });
  });

  // Later starts hand their files over while this start's own are still
  // being asked for: each start's files are queued in the order of the starts.
  for (const [name, settle] of [
    ['answers', (h) => h.resolve('startup_files', ['C:\\p\\A.kvpack'])],
    ['fails', (h) => h.reject('startup_files', 'gone')],
  ]) {
    test(`files handed over before startup_files ${name} come after the start's own`, () => withPage(
        {rules: {startup_files: {defer: true}}}, async (h) => {
          await h.emit('open-files', ['C:\\p\\B.kvpack']);
          await h.emit('open-files', ['C:\\p\\C.kvpack', 'C:\\p\\D.kvpack']);
          await h.settle();
          assert.equal((await h.callsOf('inspect_pack')).length, 0);
          await settle(h);
          const want = ['B', 'C', 'D'];
          if (name === 'answers') want.unshift('A');
          await eventually(async () => assert.deepEqual(
              (await h.callsOf('inspect_pack')).map((c) => c.args.path), want.map((n) => `C:\\p\\${n}.kvpack`)));
          assert.deepEqual(await h.page.evaluate(() => S.queue.map((q) => q.name)), want);
          // Later hand-overs go straight to the queue.
          await h.emit('open-files', ['C:\\p\\E.kvpack']);
          await eventually(async () => assert.equal((await h.callsOf('inspect_pack')).length, want.length + 1));
        }));
  }
});

describe('failures', () => {
  // [command, rejection, what the page shows]
  const TABLE = [
    ['product_state', "Can't read C:\\payload\\files\\version.txt: denied",
      async (h) => {
        assert.equal(await h.text('.notice'), "Can't read C:\\payload\\files\\version.txt: denied");
        assert.equal(await h.text('.product-meta'), 'Checking\u2026');
      }],
    ['product_state', '', async (h) => assert.equal(await h.text('.notice'), 'Unknown error')],
    ['list_packs', "Can't list the packs folder", async (h) => {
      assert.equal(await h.text('.notice'), "Can't list the packs folder");
      assert.equal(await h.text('.empty[data-k="e:inst"]'), 'No packs installed yet. Drop one above or download a new one.');
    }],
    ['account_info', 'bad license', async (h) => {
      assert.equal(await h.text('.acc-mail'), 'Not signed in');
      assert.equal(await h.page.locator('.notice').count(), 0);
    }],
    ['store_catalog', 'The store could not be reached.', async (h) => {
      assert.equal(await h.text('.body .empty'), 'The store could not be reached.');
      assert.equal(await h.page.locator('.notice').count(), 0);
    }],
  ];
  for (const [command, rejection, check] of TABLE) {
    test(`${command} rejects with ${JSON.stringify(rejection)}`, () =>
      withPage({rules: {[command]: {error: rejection}}}, async (h) => {
        await eventually(() => check(h));
      }));
  }
});

describe('notice bar', () => {
  test('a failed product_state stays until files are added', () =>
    withPage({rules: {product_state: {error: 'payload unreadable'}}}, async (h) => {
      await eventually(async () => assert.equal(await h.text('.notice'), 'payload unreadable'));
      // Later successful calls leave it standing.
      await h.rule('product_state', {value: PRODUCT_CURRENT});
      await h.rule('list_packs', {value: []});
      await h.focusWindow();
      await h.settle();
      assert.equal(await h.text('.notice'), 'payload unreadable');

      // [paths, notice afterwards]
      for (const [paths, notice] of [
        [['C:\\a\\readme.txt', 'C:\\a\\folder'], 'Only .kvpack pack files can be added.'],
        [[], null],
        [['C:\\a\\x.txt'], 'Only .kvpack pack files can be added.'],
        [['C:\\a\\x.txt', 'C:\\a\\Pack.kvpack'], null],
        [['C:\\a\\x.txt'], 'Only .kvpack pack files can be added.'],
        [['C:\\a\\Pack.kvpack'], null],
      ]) {
        await h.emit('open-files', paths);
        assert.equal(await h.text('.notice'), notice, JSON.stringify(paths));
      }
      // A path already in the queue adds nothing and shows nothing.
      assert.equal(await h.page.evaluate(() => S.queue.length), 1);
      await h.emit('open-files', null);
      assert.equal(await h.text('.notice'), null);
    }));

  test('a failed file dialog shows its text', () =>
    withPage({rules: {pick_packs: {error: 'The file dialog could not be opened.'}}}, async (h) => {
      await h.page.click('#zone');
      await eventually(async () => assert.equal(await h.text('.notice'), 'The file dialog could not be opened.'));
      // Enter on the zone opens the dialog too, and a cancelled one clears the notice.
      await h.rule('pick_packs', {value: []});
      await h.page.focus('#zone');
      await h.page.keyboard.press('Enter');
      await eventually(async () => assert.equal(await h.text('.notice'), null));
      assert.equal((await h.callsOf('pick_packs')).length, 2);
    }));
});

describe('events', () => {
  test('drag restyles the zone in place', () => withPage({}, async (h) => {
    await h.page.evaluate(() => {
      window.zoneBefore = document.getElementById('zone');
    });
    for (const [payload, over, title] of [[true, true, 'Release to add'], [false, false, 'Drag packs here']]) {
      await h.emit('drag', payload);
      assert.deepEqual(await h.page.evaluate(() => {
        const z = document.getElementById('zone');
        return [z === window.zoneBefore, z.classList.contains('over'), z.querySelector('.zone-title').textContent];
      }), [true, over, title]);
    }
  }));

  test('install-log lines arrive while nothing installs', () => withPage({}, async (h) => {
    assert.equal(await h.text('#logToggle'), null);
    await h.emit('install-log', 'stray line');
    assert.deepEqual(await h.page.evaluate(() => S.productLog), ['stray line']);
    assert.equal(await h.text('#logToggle'), 'Show details');
  }));

  test('pack-progress updates only the running job or installing item it names', () => withPage({}, async (h) => {
    await h.page.evaluate(() => {
      S.queue = [
        {key: 'k1', path: 'a.kvpack', name: 'A', info: null, error: '', status: 'installing', done: 0, total: 100, replaced: null},
        {key: 'k2', path: 'b.kvpack', name: 'B', info: null, error: '', status: 'queued', done: 0, total: 0, replaced: null},
      ];
      S.jobs = {glow: {status: 'running', phase: 'download', done: 0, total: 10, error: ''},
        old: {status: 'failed', error: 'x'}};
      draw();
    });
    for (const p of [
      {key: 'k1', phase: 'install', done: 41, total: 100},
      {key: 'k2', phase: 'install', done: 5, total: 9},
      {key: 'store:glow', phase: 'install', done: 3, total: 12},
      {key: 'store:old', phase: 'install', done: 1, total: 1},
      {key: 'k9', phase: 'install', done: 1, total: 1},
    ]) await h.emit('pack-progress', p);
    assert.deepEqual(await h.page.evaluate(() => [S.queue.map((q) => [q.done, q.total]), S.jobs]), [
      [[41, 100], [0, 0]],
      {glow: {status: 'running', phase: 'install', done: 3, total: 12, error: ''}, old: {status: 'failed', error: 'x'}},
    ]);
    assert.equal(await h.text('[data-k="q:k1"] .st'), 'Installing\u2026 41%');
  }));
});

describe('window focus', () => {
  // [state of S, commands the focus refresh calls]
  const TABLE = [
    [{}, ['product_state', 'list_packs', 'account_info']],
    [{productBusy: true}, ['list_packs', 'account_info']],
    [{installing: true}, ['product_state', 'account_info']],
    [{jobs: {glow: {status: 'running', phase: 'download', done: 0, total: 0, error: ''}}}, ['product_state', 'account_info']],
    [{jobs: {glow: {status: 'failed', error: 'x'}}}, ['product_state', 'list_packs', 'account_info']],
  ];
  for (const [state, expected] of TABLE) {
    test(`focus with ${JSON.stringify(state)}`, () => withPage({}, async (h) => {
      await h.settle();
      const before = (await h.calls()).length;
      await h.page.evaluate((st) => Object.assign(S, st), state);
      await h.focusWindow();
      assert.deepEqual((await h.names()).slice(before), expected);
    }));
  }
});

describe('sections and host tabs', () => {
  test('headers fold and unfold their section', () => withPage({}, async (h) => {
    const read = (key) => h.page.evaluate((k) => {
      const b = document.querySelector(`[data-tg="${k}"]`);
      return [b.getAttribute('aria-expanded'), b.querySelector('.chev').style.transform,
        b.parentElement.nextElementSibling.style.display];
    }, key);
    for (const key of ['store', 'inst']) {
      assert.deepEqual(await read(key), ['true', 'rotate(0deg)', '']);
      await h.page.click(`[data-tg="${key}"]`);
      assert.deepEqual(await read(key), ['false', 'rotate(-90deg)', 'none']);
      await h.page.click(`[data-tg="${key}"]`);
      assert.deepEqual(await read(key), ['true', 'rotate(0deg)', '']);
    }
  }));

  test('Premiere Pro view and back; the packs folder link works in both', () => withPage({}, async (h) => {
    await h.page.evaluate(() => {
      S.productLog = Array.from({length: 80}, (_, i) => `line ${i}`);
      S.showLog = true;
      draw();
    });
    await h.page.addStyleTag({content: '#log{max-height:60px;overflow:auto;display:block}'});
    await h.page.click('#openFolder');
    await h.page.click('[data-host="pr"]');
    assert.equal(await h.text('.soon-title'), 'Premiere Pro is coming soon');
    assert.equal(await h.page.locator('.product, .scroll').count(), 0);
    await h.page.click('#openFolder');
    await h.page.click('.soon-view [data-host="ae"]');
    assert.deepEqual(await h.page.evaluate(() => {
      const l = document.getElementById('log');
      return [document.querySelector('.scroll').scrollTop, l.scrollTop + l.clientHeight >= l.scrollHeight - 1];
    }), [0, true]);
    assert.equal((await h.callsOf('open_packs_folder')).length, 2);
  }));

  test('keyboard focus stays on its control across redraws', () => withPage({}, async (h) => {
    await h.emit('install-log', 'one');
    await h.page.focus('#logToggle');
    await h.emit('install-log', 'two');
    await h.page.focus('[data-tg="inst"]');
    await h.emit('install-log', 'three');
    assert.equal(await h.page.evaluate(() => document.activeElement.getAttribute('data-tg')), 'inst');
  }));
});

describe('native texts are escaped', () => {
  const HOSTILE = '<img src=x id=pwn><b id=pwn2>"&\'</b>';
  test('names, log lines, notices and account texts show as text', () => withPage({rules: {
    product_state: {value: {bundledVersion: HOSTILE, installedVersion: null, panelInstalled: true,
      developerCopy: false, payloadOk: true, ae: [{name: `Adobe After Effects ${HOSTILE}`, plugin: 'other'}]}},
    list_packs: {error: HOSTILE},
    account_info: {value: {signedIn: true, name: HOSTILE, email: HOSTILE, keyHint: HOSTILE}},
  }}, async (h) => {
    await eventually(async () => assert.equal(await h.text('.notice'), HOSTILE));
    await h.emit('install-log', HOSTILE);
    await h.page.click('#logToggle');
    await h.page.click('#account');
    await eventually(async () => assert.equal(await h.text('.acc-name'), HOSTILE));
    assert.equal(await h.text('#log'), HOSTILE);
    assert.equal(await h.text('.product-meta'), `Installed: version unknown \u00b7 Available: ${HOSTILE} \u00b7 AE ${HOSTILE}`);
    assert.equal(await h.text('.product-status'), `Update ${HOSTILE} available`);
    assert.equal(await h.text('.acc-mail'), HOSTILE);
    assert.equal(await h.page.evaluate(() => document.getElementById('account').title), HOSTILE);
    assert.equal(await h.page.locator('#pwn, #pwn2').count(), 0);
  }));
});
