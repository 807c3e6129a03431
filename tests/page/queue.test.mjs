// The pack queue, the drop zone and the installed list: files in, checked
// together, installed one at a time, cleared after the run; deleting packs.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {eventually, useBrowser} from './harness.mjs';
import {cards, pack, withPage} from './packs.mjs';

const env = useBrowser();

const A = 'C:\\Users\\ann\\Downloads\\Alpha.kvpack';
const B = 'C:\\Users\\ann\\Downloads\\Beta.kvpack';
const C = 'D:\\packs\\Gamma.KVPACK';

const queueState = (h) => h.page.evaluate(() => S.queue.map((q) => [q.key, q.name, q.status]));
const state = (h, expr) => h.page.evaluate(expr);

describe('a run', () => {
  test('three files are checked together, installed in order, and a failure does not stop the run',
      () => withPage(env, {}, async (h) => {
        await h.emit('open-files', [A, B, C]);
        assert.equal(await h.pending('inspect_pack'), 3);
        assert.deepEqual(await queueState(h),
            [['k1', 'Alpha', 'checking'], ['k2', 'Beta', 'checking'], ['k3', 'Gamma', 'checking']]);
        assert.equal(await h.text('[data-k="q:k3"] .st'), 'Checking\u2026');
        assert.equal(await h.text('[data-k="q:k3"] .meta'), C);

        // Nothing installs while any file is still being checked.
        await h.resolve('inspect_pack', pack('alpha', {name: 'Alpha Pack', size: 1000}));
        await h.resolve('inspect_pack', pack('beta', {size: 2000}));
        await h.settle();
        assert.equal(await h.pending('install_pack'), 0);
        assert.equal(await h.text('[data-k="q:k1"] .nm'), 'Alpha Pack');
        assert.equal(await h.text('[data-k="q:k1"] .st'), 'Queued');
        await h.resolve('inspect_pack', pack('gamma', {size: 3000}));

        await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
        assert.deepEqual((await h.callsOf('install_pack')).map((c) => c.args), [{path: A, key: 'k1'}]);
        assert.equal(await state(h, () => S.installing), true);
        assert.deepEqual(await state(h, () => S.queue.map((q) => [q.status, q.total])),
            [['installing', 1000], ['queued', 0], ['queued', 0]]);
        assert.equal(await h.text('[data-k="q:k1"] .st.run'), 'Installing\u2026 0%');

        await h.resolve('install_pack', {pack: pack('alpha', {name: 'Alpha Pack', size: 1000}), replaced: null});
        await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
        await h.reject('install_pack', "Can't write D:\\packs: the disk is full");
        await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
        assert.deepEqual((await h.callsOf('install_pack')).map((c) => c.args),
            [{path: A, key: 'k1'}, {path: B, key: 'k2'}, {path: C, key: 'k3'}]);
        const listsBefore = (await h.callsOf('list_packs')).length;
        await h.rule('list_packs', {value: [pack('alpha', {name: 'Alpha Pack'}), pack('gamma')]});
        await h.resolve('install_pack', {pack: pack('gamma', {size: 0}), replaced: null});

        await eventually(async () => assert.equal(await state(h, () => S.installing), false));
        assert.equal(await state(h, () => S.done), true);
        assert.equal((await h.callsOf('list_packs')).length, listsBefore + 1);
        assert.deepEqual(await cards(h), [
          ['q:k1', 'Alpha Pack', 'Installed'],
          ['q:k2', 'Beta', "Can't write D:\\packs: the disk is full"],
          ['q:k3', 'Gamma', 'Installed'],
        ]);
        // The failed card is red and has no bar; installed ones are full and green.
        assert.deepEqual(await state(h, () => {
          const c = document.querySelector('[data-k="q:k2"]');
          return [c.classList.contains('bad'), !!c.querySelector('.st.err'), !!c.querySelector('.bar')];
        }), [true, true, false]);
        assert.deepEqual(await state(h, () => S.queue[2].done + '/' + S.queue[2].total), '1/1');
        assert.deepEqual(await state(h, () => {
          const i = document.querySelector('[data-k="q:k3"] .bar i');
          return [i.style.width, i.style.background];
        }), ['100%', 'var(--gr)']);
      }));

  test('the status text stops at 99% while the bar can be full; a total of 0 shows 0%',
      () => withPage(env, {}, async (h) => {
        await h.emit('open-files', [A]);
        await h.resolve('inspect_pack', pack('alpha', {size: 0}));
        await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
        assert.equal(await h.text('[data-k="q:k1"] .st'), 'Installing\u2026 0%');
        const shown = async () => [await h.text('[data-k="q:k1"] .st'),
          await state(h, () => document.querySelector('[data-k="q:k1"] .bar i').style.width)];
        await h.emit('pack-progress', {key: 'k1', phase: 'install', done: 41, total: 100});
        assert.deepEqual(await shown(h), ['Installing\u2026 41%', '41%']);
        await h.emit('pack-progress', {key: 'k1', phase: 'install', done: 100, total: 100});
        assert.deepEqual(await shown(h), ['Installing\u2026 99%', '100%']);
      }));

  test('during a run the zone is disabled and files that arrive wait for its end',
      () => withPage(env, {}, async (h) => {
        await h.emit('open-files', [A, B]);
        await h.resolve('inspect_pack', pack('alpha'));
        await h.resolve('inspect_pack', pack('beta'));
        await eventually(async () => assert.equal(await h.pending('install_pack'), 1));

        await h.emit('open-files', [C, 'C:\\notes.txt']);
        await h.emit('drag', true);
        await h.page.click('#zone .zone-text', {force: true});
        await h.page.focus('#zone');
        await h.page.keyboard.press('Enter');
        await h.settle();
        assert.equal((await h.callsOf('inspect_pack')).length, 2);
        assert.equal((await h.callsOf('pick_packs')).length, 0);
        assert.equal(await h.page.locator('.notice').count(), 0);
        assert.equal(await h.page.locator('[data-k="q:k3"]').count(), 0);
        assert.equal(await state(h, () => S.over), false);
        assert.deepEqual(await state(h, () => {
          const z = document.getElementById('zone');
          return [z.getAttribute('aria-disabled'), z.querySelector('.browse').disabled];
        }), ['true', true]);
        // Installed packs can't be deleted during a run.
        await h.rule('list_packs', {value: [pack('alpha')]});
        await h.resolve('install_pack', {pack: pack('alpha'), replaced: null});
        await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
        await state(h, () => {
          S.installed = [{id: 'zeta', name: 'Zeta', version: '1', categories: [], presets: 1, size: 1, cover: null}];
          draw();
        });
        assert.equal(await state(h, () => document.querySelector('[data-del="zeta"]').disabled), true);

        // The run ends: the file that came meanwhile is checked and installed.
        await h.resolve('install_pack', {pack: pack('beta'), replaced: null});
        await eventually(async () => assert.equal(await h.pending('inspect_pack'), 1));
        assert.deepEqual((await h.callsOf('inspect_pack')).map((c) => c.args.path), [A, B, C]);
        await h.resolve('inspect_pack', pack('gamma'));
        await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
        assert.deepEqual((await h.callsOf('install_pack')).map((c) => c.args),
            [{path: A, key: 'k1'}, {path: B, key: 'k2'}, {path: C, key: 'k3'}]);
      }));

  test('files held during a run are queued at its end in order, checked like any others',
      () => withPage(env, {}, async (h) => {
        const D = 'C:\\Users\\ann\\Downloads\\Delta.kvpack';
        // A file dialog opened before the run, answered during it.
        await h.rule('pick_packs', {defer: true});
        await h.page.click('#zone .zone-sub');
        await eventually(async () => assert.equal(await h.pending('pick_packs'), 1));
        await h.emit('open-files', [A]);
        await h.resolve('inspect_pack', pack('alpha'));
        await eventually(async () => assert.equal(await h.pending('install_pack'), 1));

        await h.emit('open-files', [C, A]);  // A is still in the queue
        await h.resolve('pick_packs', [B]);
        await h.emit('open-files', ['C:\\notes.txt']);
        await h.emit('open-files', [D, C]);  // C came already
        await h.settle();
        assert.deepEqual(await queueState(h), [['k1', 'Alpha', 'installing']]);

        await h.resolve('install_pack', {pack: pack('alpha'), replaced: null});
        await eventually(async () => assert.equal(await h.pending('inspect_pack'), 3));
        // The run's finished card stays; the held files follow it, each once.
        assert.deepEqual(await queueState(h), [['k1', 'Alpha', 'installed'],
          ['k2', 'Gamma', 'checking'], ['k3', 'Beta', 'checking'], ['k4', 'Delta', 'checking']]);
        assert.deepEqual((await h.callsOf('inspect_pack')).slice(1).map((c) => c.args.path), [C, B, D]);
        // The last list held a pack file, so no notice stands.
        assert.equal(await h.page.locator('.notice').count(), 0);
        assert.equal(await state(h, () => S.installing), false);
      }));

  test('an item taken out of the queue while it waits is not installed', () => withPage(env, {}, async (h) => {
    await h.emit('open-files', [A, B, C]);
    for (const id of ['alpha', 'beta', 'gamma']) await h.resolve('inspect_pack', pack(id));
    await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
    // The waiting card keeps its remove button; the installing one has none.
    assert.deepEqual(await state(h, () => ['k1', 'k2'].map(
        (k) => document.querySelector(`[data-rm="${k}"]`).style.display)), ['none', 'flex']);
    await h.page.click('[data-rm="k2"]');
    await h.resolve('install_pack', {pack: pack('alpha'), replaced: null});
    await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
    assert.deepEqual((await h.callsOf('install_pack')).map((c) => c.args.key), ['k1', 'k3']);
  }));

  test('taking out a card whose check never answers installs the files queued behind it',
      () => withPage(env, {rules: {startup_files: {value: [A, B]}}}, async (h) => {
        await eventually(async () => assert.equal(await h.pending('inspect_pack'), 2));
        // Beta answers; Alpha's check is held back for ever.
        await h.resolve('inspect_pack', pack('beta'), 1);
        await h.settle();
        assert.deepEqual(await queueState(h), [['k1', 'Alpha', 'checking'], ['k2', 'Beta', 'queued']]);
        assert.equal(await h.pending('install_pack'), 0);
        await h.page.click('[data-rm="k1"]');
        await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
        assert.deepEqual((await h.callsOf('install_pack')).map((c) => c.args), [{path: B, key: 'k2'}]);
        assert.equal(await h.text('[data-k="q:k2"] .st'), 'Installing\u2026 0%');
      }));
});

describe('statuses', () => {
  // [installed copy, pack in the file, status while queued]
  const QUEUED = [
    [null, '1.1', 'Queued'],
    ['1.0', '1.1', 'Replaces v1.0'],
    ['1.1', '1.1', 'Replaces the installed copy'],
    ['', '1.1', 'Replaces the installed copy'],
  ];
  for (const [have, version, text] of QUEUED) {
    test(`queued over ${have === null ? 'nothing' : `"${have}"`}: ${text}`, () => withPage(env,
        {rules: {list_packs: {value: have === null ? [pack('other')] : [pack('alpha', {version: have}), pack('other')]}}},
        async (h) => {
          await h.emit('open-files', [A, B]);
          await h.resolve('inspect_pack', pack('alpha', {version}));
          await h.settle();
          assert.equal(await h.text('[data-k="q:k1"] .st'), text);
          // The installed copy shows only through its queue card meanwhile.
          assert.equal(await h.page.locator('[data-k="i:alpha"]').count(), 0);
          assert.equal(await h.page.locator('[data-k="i:other"]').count(), 1);
        }));
  }

  // [replaced, installed version, status after the install]
  const DONE = [
    [null, '1.1', 'Installed'],
    ['1.0', '1.1', 'Updated from v1.0'],
    ['1.1', '1.1', 'Reinstalled'],
    ['', '1.1', 'Reinstalled'],
  ];
  for (const [replaced, version, text] of DONE) {
    test(`installed with replaced ${JSON.stringify(replaced)}: ${text}`, () => withPage(env, {}, async (h) => {
      await h.emit('open-files', [A]);
      await h.resolve('inspect_pack', pack('alpha', {version}));
      await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
      await h.resolve('install_pack', {pack: pack('alpha', {version}), replaced});
      await eventually(async () => assert.equal(await h.text('[data-k="q:k1"] .st'), text));
      assert.equal(await state(h, () => document.querySelector('[data-k="q:k1"] .st').style.color), 'var(--gr)');
    }));
  }
});

describe('after a run', () => {
  test('1500 ms after the list reload the installed cards leave, the failed one stays',
      () => withPage(env, {rules: {list_packs: {value: [pack('zeta')]}}}, async (h) => {
        await h.emit('open-files', [A, B]);
        await h.resolve('inspect_pack', pack('alpha'));
        await h.resolve('inspect_pack', pack('beta'));
        await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
        await h.resolve('install_pack', {pack: pack('alpha'), replaced: null});
        await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
        await h.rule('list_packs', {value: [pack('alpha'), pack('zeta')]});
        // Times from the last answer (the list reload follows at once) to
        // the leave animation and to the card's removal.
        const [leave, gone, ghosts] = await state(h, () => new Promise((resolve) => {
          const t0 = performance.now();
          window.__KV_TEST__.settle('install_pack', {error: 'bad archive'});
          let leave = 0;
          let ghosts = 0;
          const poll = () => {
            const c = document.querySelector('[data-k="q:k1"]');
            ghosts = Math.max(ghosts, document.querySelectorAll('.ghost').length);
            if (c && c.classList.contains('leave') && !leave) leave = performance.now() - t0;
            if (!c) return resolve([leave, performance.now() - t0, ghosts]);
            setTimeout(poll, 5);
          };
          poll();
        }));
        // Lower bounds are the rule; the upper ones only leave room for a busy machine.
        assert.ok(leave >= 1490 && leave < 2500, `leave after ${leave} ms`);
        assert.ok(gone - leave >= 240 && gone - leave < 1000, `gone ${gone - leave} ms after leaving`);
        assert.equal(ghosts, 0);
        assert.deepEqual(await cards(h), [
          ['q:k2', 'Beta', 'bad archive'],
          ['i:alpha', 'Alpha', 'Installed'],
          ['i:zeta', 'Zeta', 'Installed'],
        ]);
        // A failed card left alone keeps the run finished no longer.
        assert.equal(await state(h, () => S.done), false);
        assert.equal(await state(h, () => ANIM.leaving.size), 0);
      }));

  test('files added before the clear timer first clear the finished cards', () => withPage(env, {}, async (h) => {
    await h.emit('open-files', [A, B]);
    await h.resolve('inspect_pack', pack('alpha'));
    await h.reject('inspect_pack', 'This file is not a Kestrova pack.');
    await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
    await h.resolve('install_pack', {pack: pack('alpha'), replaced: null});
    await eventually(async () => assert.equal(await state(h, () => S.done), true));
    await h.emit('open-files', [C]);
    assert.deepEqual(await queueState(h), [['k3', 'Gamma', 'checking']]);
    assert.equal(await state(h, () => S.done), false);
  }));

  test('a run that ends before the last timer fired replaces it', () => withPage(env, {}, async (h) => {
    await h.emit('open-files', [A]);
    await h.resolve('inspect_pack', pack('alpha'));
    await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
    await h.resolve('install_pack', {pack: pack('alpha'), replaced: null});
    await eventually(async () => assert.equal(await state(h, () => S.done), true));
    // While the run is done the next files clear the finished card first.
    await h.emit('open-files', [B]);
    await h.resolve('inspect_pack', pack('beta'));
    await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
    await h.resolve('install_pack', {pack: pack('beta'), replaced: null});
    await eventually(async () => assert.equal(await state(h, () => S.done), true));
    await eventually(async () => assert.deepEqual(await queueState(h), []), 2500);
  }));
});

describe('adding files', () => {
  test('only .kvpack files are taken, in any case, each path once', () => withPage(env, {}, async (h) => {
    await h.emit('open-files', ['C:\\Users\\ann\\Desktop', 'C:\\notes.txt']);
    assert.equal(await h.text('.notice'), 'Only .kvpack pack files can be added.');
    assert.equal(await state(h, () => S.queue.length), 0);

    await h.emit('open-files', ['C:\\notes.txt', 'E:\\MyPack.KVPACK', 'E:\\MyPack.KVPACK']);
    assert.equal(await h.page.locator('.notice').count(), 0);
    assert.deepEqual(await queueState(h), [['k1', 'MyPack', 'checking']]);
    assert.equal(await h.pending('inspect_pack'), 1);

    // Already queued, whatever its state: nothing is added, nothing said.
    await h.reject('inspect_pack', 'not a zip');
    await h.emit('open-files', ['E:\\MyPack.KVPACK']);
    assert.deepEqual(await queueState(h), [['k1', 'MyPack', 'failed']]);
    assert.equal(await h.page.locator('.notice').count(), 0);
  }));

  test('adding files shows the After Effects view', () => withPage(env, {}, async (h) => {
    await h.page.click('[data-host="pr"]');
    assert.equal(await h.page.locator('#zone').count(), 0);
    await h.emit('open-files', [A]);
    assert.equal(await h.page.locator('[data-k="q:k1"]').count(), 1);
  }));

  test('a failed card shows its line, the path or the pack, and no bar', () => withPage(env, {}, async (h) => {
    // Two files of one name that can't be read, and one that fails to install.
    const SAME = ['C:\\Users\\ann\\Downloads\\Alpha.kvpack', 'E:\\backup\\Alpha.kvpack'];
    await h.emit('open-files', [...SAME, B]);
    await h.reject('inspect_pack', 'This file is not a Kestrova pack.');
    await h.reject('inspect_pack', 'This file is not a Kestrova pack.');
    const beta = pack('beta', {categories: ['Glow', 'Text'], presets: 3, size: 3145728, version: '1.2'});
    await h.resolve('inspect_pack', beta);
    await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
    await h.reject('install_pack', 'The disk is full.');
    await eventually(async () => assert.equal(await state(h, () => S.installing), false));
    const failed = () => state(h, () => [...document.querySelectorAll('.card[data-k^="q:"]')].map((c) => [
      c.dataset.k, c.classList.contains('bad'), [...c.querySelector('.ci').children].map((e) => e.className),
      c.querySelector('.st').textContent, c.querySelector('.meta').textContent]));
    assert.deepEqual(await failed(), [
      ['q:k1', true, ['row', 'meta'], 'This file is not a Kestrova pack.', SAME[0]],
      ['q:k2', true, ['row', 'meta'], 'This file is not a Kestrova pack.', SAME[1]],
      ['q:k3', true, ['row', 'meta'], 'The disk is full.', 'Glow, Text \u00b7 3 presets \u00b7 3.0 MB \u00b7 v1.2'],
    ]);
  }));

  test('the remove button takes checking, queued and failed cards out', () => withPage(env, {}, async (h) => {
    await h.emit('open-files', [A, B, C]);
    await h.reject('inspect_pack', 'broken');
    await h.settle();
    assert.deepEqual(await state(h, () => [...document.querySelectorAll('[data-rm]')].map((b) => b.style.display)),
        ['flex', 'flex', 'flex']);
    await h.page.click('[data-rm="k1"]');
    await h.page.click('[data-rm="k2"]');
    assert.deepEqual(await queueState(h), [['k3', 'Gamma', 'checking']]);
    // The answer for a card that was taken out shows nowhere.
    await h.resolve('inspect_pack', pack('beta'));
    await h.settle();
    assert.equal(await h.page.locator('[data-k="q:k2"]').count(), 0);
    await h.page.click('[data-rm="k3"]');
    assert.equal(await h.text('[data-k="e:inst"]'),
        'No packs installed yet. Drop one above or download a new one.');
  }));

  test('the zone opens the file dialog on click, Enter and Space', () => withPage(env,
      {rules: {pick_packs: {value: [A]}}}, async (h) => {
        await h.page.click('#zone .zone-sub');
        await eventually(async () => assert.equal(await h.pending('inspect_pack'), 1));
        await h.rule('pick_packs', {value: []});
        await h.emit('open-files', ['x.txt']);
        await h.page.focus('#zone');
        await h.page.keyboard.press('Space');
        await eventually(async () => assert.equal((await h.callsOf('pick_packs')).length, 2));
        // A cancelled dialog clears the notice.
        await eventually(async () => assert.equal(await h.page.locator('.notice').count(), 0));
        await h.rule('pick_packs', {error: 'The file dialog could not be opened.'});
        await h.page.focus('#zone');
        await h.page.keyboard.press('Enter');
        await eventually(async () => assert.equal(await h.text('.notice'), 'The file dialog could not be opened.'));
        // Other keys do nothing.
        await h.page.keyboard.press('a');
        await h.settle();
        assert.equal((await h.callsOf('pick_packs')).length, 3);
      }));
});

describe('installed list', () => {
  const LIST = [pack('alpha', {name: 'Alpha "Neon" <Lines>'}), pack('beta')];

  test('deleting asks first; Cancel deletes nothing', () => withPage(env, {rules: {list_packs: {value: LIST}}},
      async (h) => {
        await h.page.click('[data-del="alpha"]');
        assert.equal(await h.text('.dlg-title'), 'Delete pack?');
        assert.equal(await h.text('.dlg-text'), 'Delete "Alpha "Neon" <Lines>"? Its presets disappear from the ' +
            'Kestrova panel. You can install it again later.');
        assert.equal(await h.text('.dlg-ok'), 'Delete');
        assert.equal(await state(h, () => document.activeElement.className), 'dlg-cancel');
        await h.page.keyboard.press('Enter');
        await h.settle();
        assert.equal((await h.callsOf('delete_pack')).length, 0);
        assert.equal(await h.page.locator('.dlg-wrap').count(), 0);
      }));

  // [Tabs pressed from Cancel, the button they reach, whether Enter deletes]
  for (const [tabs, reached, deletes] of [[2, 'Cancel', false], [3, 'Delete', true]]) {
    test(`Tab ${tabs} times from Cancel reaches ${reached}, and Enter answers for it`, () => withPage(env,
        {rules: {list_packs: {value: LIST}}}, async (h) => {
          await h.page.click('[data-del="alpha"]');
          for (let i = 0; i < tabs; i++) await h.page.keyboard.press('Tab');
          assert.deepEqual(await state(h, () => [document.activeElement.textContent,
            !!document.activeElement.closest('.dlg')]), [reached, true]);
          await h.page.keyboard.press('Enter');
          await eventually(async () => assert.equal(await h.page.locator('.dlg-wrap').count(), 0));
          await h.settle();
          assert.deepEqual((await h.callsOf('delete_pack')).map((c) => c.args), deletes ? [{id: 'alpha'}] : []);
          // Nothing behind the dialog was pressed: the After Effects view stays.
          assert.equal(await state(h, () => S.host), 'ae');
          assert.equal(await h.page.locator('#zone').count(), 1);
        }));
  }

  for (const [name, rule, notice] of [
    ['deletes and reloads the list', {value: null}, null],
    ['a failure shows in the notice bar and the list is reloaded all the same',
      {error: "Can't remove C:\\packs\\alpha: in use"}, "Can't remove C:\\packs\\alpha: in use"],
  ]) {
    test(name, () => withPage(env, {rules: {list_packs: {value: LIST}, delete_pack: rule}}, async (h) => {
      const before = (await h.callsOf('list_packs')).length;
      await h.page.click('[data-del="alpha"]');
      await h.rule('list_packs', {value: [LIST[1]]});
      await h.page.click('.dlg-ok');
      await eventually(async () => assert.equal((await h.callsOf('list_packs')).length, before + 1));
      assert.deepEqual((await h.callsOf('delete_pack')).map((c) => c.args), [{id: 'alpha'}]);
      await eventually(async () => assert.deepEqual((await cards(h)).map((c) => c[0]), ['i:beta']));
      assert.equal(await h.text('.notice'), notice);
    }));
  }

  test('a run that starts while the question is open keeps the pack', () => withPage(env,
      {rules: {list_packs: {value: LIST}}}, async (h) => {
        await h.page.click('[data-del="beta"]');
        await h.emit('open-files', [A]);
        await h.resolve('inspect_pack', pack('alpha'));
        await eventually(async () => assert.equal(await h.pending('install_pack'), 1));
        await h.page.click('.dlg-ok');
        await h.settle();
        assert.equal((await h.callsOf('delete_pack')).length, 0);
      }));
});
