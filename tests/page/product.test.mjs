// The product card: every case of its view, and the installation flow with
// its confirmation, live log, failure and repeated clicks.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {PRODUCT_CURRENT} from './bridge.mjs';
import {eventually, openPage, useBrowser} from './harness.mjs';

const env = useBrowser();

const P = PRODUCT_CURRENT;
const AE = ['AE 2024, AE 2025'];
const CURRENT = 'Installed: 2026.3.1';
const AVAILABLE = 'Available: 2026.3.1';
const with_ = (over) => ({...P, ...over});

// Reads the card as the user sees it.
function readCard(page) {
  return page.evaluate(() => {
    const status = document.querySelector('.product-status');
    const btn = document.getElementById('upd');
    return {
      meta: document.querySelector('.product-meta').textContent,
      status: status ? status.textContent : '',
      color: status ? status.style.color : 'var(--mut)',
      button: btn.textContent,
      enabled: !btn.disabled,
    };
  });
}

// [name, state of S, expected view]; meta as the list it is joined from.
const VIEWS = [
  ['nothing known yet', {product: null},
    {meta: 'Checking\u2026', status: '', color: 'var(--mut)', button: '\u2026', enabled: false}],
  ['busy shows the latest log line',
    {productBusy: true, productLog: ['=====', '== Closing After Effects  ', '   ', '==========']},
    {meta: [CURRENT, AVAILABLE, ...AE], status: 'Closing After Effects', color: 'var(--bl2)',
      button: 'Installing\u2026', enabled: false}],
  ['busy with only rules and blank lines', {productBusy: true, productLog: ['====', '', '  ']},
    {meta: [CURRENT, AVAILABLE, ...AE], status: 'Installing\u2026', color: 'var(--bl2)',
      button: 'Installing\u2026', enabled: false}],
  ['busy beats an old error', {productBusy: true, productError: 'old', productLog: ['Copying files']},
    {meta: [CURRENT, AVAILABLE, ...AE], status: 'Copying files', color: 'var(--bl2)',
      button: 'Installing\u2026', enabled: false}],
  ['error offers Try again', {productError: 'The installation stopped (exit code 3). See the messages above.'},
    {meta: [CURRENT, AVAILABLE, ...AE], status: 'The installation stopped (exit code 3). See the messages above.',
      color: 'var(--err)', button: 'Try again', enabled: true}],
  ['error on a developer copy', {productError: 'failed', product: with_({developerCopy: true})},
    {meta: [CURRENT, AVAILABLE, ...AE], status: 'failed', color: 'var(--err)', button: 'Try again', enabled: false}],
  ['error without a release', {productError: 'failed', product: with_({payloadOk: false})},
    {meta: [CURRENT, AVAILABLE, ...AE], status: 'failed', color: 'var(--err)', button: 'Try again', enabled: false}],
  ['developer copy, whatever the versions', {product: with_({developerCopy: true, installedVersion: '1.0'})},
    {meta: ['Installed: 1.0', AVAILABLE, ...AE], status: 'Developer copy (Git): update it with git pull and setup.cmd.',
      color: 'var(--mut)', button: 'Developer copy', enabled: false}],
  ['no complete release, panel installed', {product: with_({payloadOk: false, installedVersion: '1.0'})},
    {meta: ['Installed: 1.0', AVAILABLE, ...AE],
      status: 'This copy of the manager has no Kestrova release in it. Install it with Kestrova-Setup.exe.',
      color: 'var(--warn)', button: 'Install', enabled: false}],
  ['no After Effects', {product: with_({ae: [], panelInstalled: false, installedVersion: null})},
    {meta: ['Not installed yet', AVAILABLE, 'After Effects not found'], status: 'Install After Effects first.',
      color: 'var(--warn)', button: 'Install', enabled: false}],
  ['panel not installed', {product: with_({panelInstalled: false, installedVersion: null})},
    {meta: ['Not installed yet', AVAILABLE, ...AE], status: 'Kestrova 2026.3.1 is ready to install',
      color: 'var(--bl2)', button: 'Install', enabled: true}],
  ['installed version unknown', {product: with_({installedVersion: null})},
    {meta: ['Installed: version unknown', AVAILABLE, ...AE], status: 'Update 2026.3.1 available',
      color: 'var(--bl2)', button: 'Update', enabled: true}],
  ['older panel', {product: with_({installedVersion: '2025.12.0 (commit ffff)'})},
    {meta: ['Installed: 2025.12.0', AVAILABLE, ...AE], status: 'Update 2026.3.1 available',
      color: 'var(--bl2)', button: 'Update', enabled: true}],
  ['same version, other build note', {product: with_({installedVersion: '2026.3.1 (commit 0000000)'})},
    {meta: [CURRENT, AVAILABLE, ...AE], status: 'Update 2026.3.1 available',
      color: 'var(--bl2)', button: 'Update', enabled: true}],
  ['plug-in missing or older', {product: with_({ae: [
    {name: 'Adobe After Effects 2023', plugin: 'missing'}, {name: 'Adobe After Effects 2024', plugin: 'current'},
    {name: 'Adobe After Effects 2025', plugin: 'other'}]})},
    {meta: [CURRENT, AVAILABLE, 'AE 2023, AE 2024, AE 2025'],
      status: 'The plug-in is missing or older in AE 2023, AE 2025', color: 'var(--bl2)', button: 'Update', enabled: true}],
  ['up to date', {},
    {meta: [CURRENT, AVAILABLE, ...AE], status: 'You are on the latest version', color: 'var(--gr)',
      button: 'Up to date', enabled: false}],
  ['up to date after an installation here', {productDone: true},
    {meta: [CURRENT, AVAILABLE, ...AE], status: 'Installed. Start After Effects, then Window > Extensions > Kestrova.',
      color: 'var(--gr)', button: 'Up to date', enabled: false}],
  ['no versions at all, folders named otherwise',
    {product: with_({bundledVersion: null, installedVersion: null,
      ae: [{name: 'After Effects (Beta)', plugin: 'current'}]})},
    {meta: ['Installed: version unknown', 'After Effects (Beta)'], status: 'You are on the latest version',
      color: 'var(--gr)', button: 'Up to date', enabled: false}],
];

describe('product card views', () => {
  let h;
  before(async () => {
    h = await openPage(env);
  });
  after(async () => h?.close());

  for (const [name, state, expected] of VIEWS) {
    test(name, async () => {
      const view = await h.page.evaluate(([base, st]) => {
        Object.assign(S, {product: base, productBusy: false, productError: '', productDone: false,
          productLog: [], showLog: false}, st);
        draw();
        return productView();
      }, [P, state]);
      assert.deepEqual(view, expected);
      assert.deepEqual(await readCard(h.page), {...expected, meta: [].concat(expected.meta).join(' \u00b7 ')});
    });
  }
});

const UPDATE = {rules: {product_state: {value: with_({installedVersion: '2025.1.0'})}}};
const ready = (h, label = 'Update') =>
  eventually(async () => assert.equal(await h.text('#upd'), label));
const dialog = (page) => page.evaluate(() => {
  const d = document.querySelector('.dlg');
  return d && {
    title: d.querySelector('.dlg-title').textContent,
    text: d.querySelector('.dlg-text').textContent,
    ok: d.querySelector('.dlg-ok').textContent,
    okClass: d.querySelector('.dlg-ok').className,
    cancel: d.querySelector('.dlg-cancel').textContent,
    focused: document.activeElement.className,
  };
});

describe('installing the extension', () => {
  test('After Effects running: Cancel changes nothing and runs nothing', async () => {
    const h = await openPage(env, {rules: {...UPDATE.rules, ae_running: {value: true}}});
    try {
      await ready(h);
      const before = await readCard(h.page);
      await h.page.click('#upd');
      await eventually(async () => assert.ok(await dialog(h.page)));
      assert.deepEqual(await dialog(h.page), {
        title: 'Close After Effects?',
        text: 'After Effects must be closed to install Kestrova. Save your projects first: unsaved ' +
          'changes may be lost.\n\nIf After Effects asks whether to save a project, answer it there. ' +
          'Windows then asks for administrator rights for the plug-in.',
        ok: 'Close and install', okClass: 'dlg-ok danger', cancel: 'Cancel', focused: 'dlg-cancel',
      });
      await h.page.click('.dlg-cancel');
      await h.settle();
      assert.equal(await dialog(h.page), null);
      assert.deepEqual(await h.names(),
          ['product_state', 'list_packs', 'account_info', 'startup_files', 'store_catalog', 'ae_running']);
      assert.deepEqual(await readCard(h.page), before);
      assert.equal(await h.page.evaluate(() => document.activeElement.id), 'upd');
    } finally {
      await h.close();
    }
  });

  test('After Effects running: confirming starts the installation', async () => {
    const h = await openPage(env, {rules: {...UPDATE.rules, ae_running: {value: true},
      install_product: {defer: true}}});
    try {
      await ready(h);
      await h.page.click('#upd');
      await h.page.click('.dlg-ok');
      await eventually(async () => assert.equal(await h.pending('install_product'), 1));
      const [call] = await h.callsOf('install_product');
      assert.equal(call.args, undefined);
      assert.deepEqual(await readCard(h.page), {meta: 'Installed: 2025.1.0 \u00b7 Available: 2026.3.1 \u00b7 AE 2024, AE 2025',
        status: 'Installing\u2026', color: 'var(--bl2)', button: 'Installing\u2026', enabled: false});
    } finally {
      await h.close();
    }
  });

  test('live log lines, the log toggle, and success', async () => {
    const h = await openPage(env, {rules: {...UPDATE.rules, install_product: {defer: true}}});
    try {
      await ready(h);
      await h.emit('install-log', 'left over from before');
      assert.equal(await h.text('#logToggle'), 'Show details');
      await h.page.click('#upd');
      await eventually(async () => assert.equal(await h.pending('install_product'), 1));
      // A new installation starts with an empty log.
      assert.equal(await h.text('#logToggle'), null);
      for (const [line, status] of [
        ['==========', 'Installing\u2026'],
        ['== Waiting for After Effects to close', 'Waiting for After Effects to close'],
        ['', 'Waiting for After Effects to close'],
        ['Copying <Kestrova.aex> & friends', 'Copying <Kestrova.aex> & friends'],
      ]) {
        await h.emit('install-log', line);
        assert.equal(await h.text('.product-status'), status);
      }
      assert.equal(await h.text('#logToggle'), 'Show details');
      assert.equal(await h.text('#log'), null);
      await h.page.click('#logToggle');
      assert.equal(await h.text('#logToggle'), 'Hide details');
      assert.equal(await h.text('#log'),
          '==========\n== Waiting for After Effects to close\n\nCopying <Kestrova.aex> & friends');

      await h.rule('product_state', {value: P});
      await h.resolve('install_product', null);
      await eventually(async () => assert.deepEqual(await readCard(h.page), {
        meta: `${CURRENT} \u00b7 ${AVAILABLE} \u00b7 AE 2024, AE 2025`,
        status: 'Installed. Start After Effects, then Window > Extensions > Kestrova.',
        color: 'var(--gr)', button: 'Up to date', enabled: false}));
      assert.equal((await h.callsOf('product_state')).length, 2);
      assert.equal(await h.text('#logToggle'), 'Hide details');
    } finally {
      await h.close();
    }
  });

  for (const [name, rejection, shown] of [
    ['a failed script', 'The installation stopped (exit code 1). See the messages above.',
      'The installation stopped (exit code 1). See the messages above.'],
    ['an empty rejection', '', 'Unknown error'],
  ]) {
    test(`failure with Try again: ${name}`, async () => {
      const h = await openPage(env, {rules: {...UPDATE.rules, install_product: {defer: true}}});
      try {
        await ready(h);
        await h.page.click('#upd');
        await eventually(async () => assert.equal(await h.pending('install_product'), 1));
        await h.emit('install-log', 'Access denied');
        await h.reject('install_product', rejection);
        await eventually(async () => assert.equal(await h.text('#upd'), 'Try again'));
        const card = await readCard(h.page);
        assert.deepEqual([card.status, card.color, card.enabled], [shown, 'var(--err)', true]);
        assert.equal(await h.text('#log'), 'Access denied');
        assert.equal((await h.callsOf('product_state')).length, 2);

        // The error outlives a refresh on focus.
        await h.focusWindow();
        await eventually(async () => assert.equal((await h.callsOf('product_state')).length, 3));
        await h.settle();
        assert.equal(await h.text('#upd'), 'Try again');
        assert.equal(await h.text('.product-status'), shown);

        // Trying again clears the error and the log.
        await h.page.click('#upd');
        await eventually(async () => assert.equal(await h.pending('install_product'), 1));
        assert.deepEqual([await h.text('.product-status'), await h.text('#log')], ['Installing\u2026', null]);
      } finally {
        await h.close();
      }
    });
  }

  test('a double click starts one installation', async () => {
    const h = await openPage(env, {rules: {...UPDATE.rules, ae_running: {defer: true},
      install_product: {defer: true}}});
    try {
      await ready(h);
      await h.page.dblclick('#upd');
      await h.page.evaluate(() => {
        installProduct();
      });
      assert.equal(await h.pending('ae_running'), 1);
      await h.resolve('ae_running', false);
      await eventually(async () => assert.equal(await h.pending('install_product'), 1));
      await h.page.evaluate(() => {
        installProduct();
      });
      await h.settle();
      assert.equal((await h.callsOf('ae_running')).length, 1);
      assert.equal((await h.callsOf('install_product')).length, 1);
    } finally {
      await h.close();
    }
  });

  test('clicks while the dialog is open ask nothing more', async () => {
    const h = await openPage(env, {rules: {...UPDATE.rules, ae_running: {value: true}}});
    try {
      await ready(h);
      await h.page.click('#upd');
      await eventually(async () => assert.ok(await dialog(h.page)));
      await h.page.evaluate(() => {
        installProduct();
      });
      await h.settle();
      assert.equal(await h.page.locator('.dlg').count(), 1);
      assert.equal((await h.callsOf('ae_running')).length, 1);
    } finally {
      await h.close();
    }
  });

  test('a failing After Effects check starts nothing and shows nothing', async () => {
    const h = await openPage(env, {rules: {...UPDATE.rules, ae_running: {error: 'tasklist failed'}}});
    try {
      await ready(h);
      const before = await readCard(h.page);
      await h.page.click('#upd');
      await h.settle();
      assert.deepEqual(await readCard(h.page), before);
      assert.equal(await h.page.locator('.dlg, .notice').count(), 0);
      assert.equal((await h.callsOf('install_product')).length, 0);
      // And the button works again afterwards.
      await h.rule('ae_running', {value: false});
      await h.page.click('#upd');
      await eventually(async () => assert.equal((await h.callsOf('install_product')).length, 1));
    } finally {
      await h.close();
    }
  });

  test('the log follows new lines at its end and keeps a scrolled-up position', async () => {
    const h = await openPage(env);
    try {
      await h.page.addStyleTag({content: '#log{max-height:60px;overflow:auto;display:block}'});
      await h.page.evaluate(() => {
        S.showLog = true;
        S.productLog = Array.from({length: 40}, (_, i) => `line ${i}`);
        draw();
      });
      const atEnd = () => h.page.evaluate(() => {
        const l = document.getElementById('log');
        return l.scrollTop + l.clientHeight >= l.scrollHeight - 1;
      });
      assert.ok(await atEnd(), 'a new log opens at its end');
      await h.emit('install-log', 'line 40');
      assert.ok(await atEnd());
      await h.page.evaluate(() => {
        document.getElementById('log').scrollTop = 10;
      });
      await h.emit('install-log', 'line 41');
      assert.equal(await h.page.evaluate(() => document.getElementById('log').scrollTop), 10);
    } finally {
      await h.close();
    }
  });
});
