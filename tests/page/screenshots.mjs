// Renders the page's main states with the scripted bridge, at the window's
// first size (1040x760) and at its smallest (760x560).
//   node screenshots.mjs [folder]      (default /tmp/kv-shots)
import {mkdir, readFile} from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';

import {PRODUCT_CURRENT} from './bridge.mjs';
import {launchBrowser, openPage} from './harness.mjs';
import {startServer} from './server.mjs';

const out = path.resolve(process.argv[2] || '/tmp/kv-shots');

const cover = (a, b) => 'data:image/svg+xml;base64,' + Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">` +
    `<stop offset="0" stop-color="${a}"/><stop offset="1" stop-color="${b}"/></linearGradient></defs>` +
    `<rect width="160" height="90" fill="url(#g)"/><circle cx="112" cy="40" r="22" fill="#fff" opacity=".25"/></svg>`).toString('base64');

const INSTALLED = [
  {id: 'glow-lines', name: 'Glow Lines', version: '1.2', categories: ['Shapes', 'Light'], presets: 24,
    size: 3145728, cover: cover('#0b6cea', '#7b2ff7')},
  {id: 'kinetic-type', name: 'Kinetic Type Essentials with a name long enough to be cut', version: '2.0',
    categories: ['Text'], presets: 1, size: 180000, cover: null},
  {id: 'film-burns', name: 'Film Burns', version: '1.0', categories: ['Overlays'], presets: 12,
    size: 52428800, cover: 'http://127.0.0.1:9/refused.png'},
];
const CATALOG = {storeUrl: 'https://store.kestrova.com/packs', packs: [
  {id: 'glow-lines', name: 'Glow Lines', version: '1.3', description: '', categories: ['Shapes'], presets: 26,
    size: 3245728, cover: '', preview: 'https://cdn.kestrova.com/glow.mp4', price: '', owned: true, free: false,
    storeUrl: '', download: {url: 'https://cdn.kestrova.com/glow.kvpack', sha256: 'ab', size: 3245728}},
  {id: 'neon-signs', name: 'Neon Signs', version: '1.0', description: 'Flickering tubes, buzzing glass and twelve colour sets.',
    categories: ['Light', 'Text'], presets: 18, size: 8388608, cover: cover('#ff2f92', '#ffb000'), preview: '',
    price: '', owned: false, free: true, storeUrl: '', download: {url: 'https://cdn.kestrova.com/neon.kvpack', sha256: 'cd', size: 8388608}},
  {id: 'paper-cuts', name: 'Paper Cuts', version: '1.1', description: 'Hand-cut paper transitions.',
    categories: ['Transitions'], presets: 30, size: 20971520, cover: cover('#3ecf8e', '#0b6cea'), preview: '',
    price: '$19', owned: false, free: false, storeUrl: 'https://store.kestrova.com/paper-cuts', download: null},
]};
const ACCOUNT = {signedIn: true, name: 'Ann Lee', email: 'ann.lee@example.com', keyHint: 'KV-\u2022\u2022\u2022\u2022-7Q2F'};
const FULL = {list_packs: {value: INSTALLED}, store_catalog: {value: CATALOG}, account_info: {value: ACCOUNT}};
const LOG = ['==========', '== Kestrova installer', '==========', 'Closing After Effects\u2026',
  'Copying the panel to C:\\Users\\ann\\AppData\\Roaming\\Adobe\\CEP\\extensions\\Kestrova',
  '== Waiting for administrator rights for the plug-in'];

// [name, bridge rules, what to do on the page before the picture]
const STATES = [
  ['checking', {product_state: {defer: true}, list_packs: {defer: true}, account_info: {defer: true}}, null],
  ['up-to-date', FULL, null],
  ['not-installed', {product_state: {value: {...PRODUCT_CURRENT, panelInstalled: false, installedVersion: null}},
    account_info: {error: 'no license'}}, null],
  ['installing', {...FULL, product_state: {value: {...PRODUCT_CURRENT, installedVersion: '2025.12.0'}},
    install_product: {defer: true}}, async (h) => {
    await h.page.click('#upd');
    for (const line of LOG) await h.emit('install-log', line);
    await h.page.click('#logToggle');
  }],
  ['failed', {...FULL, list_packs: {error: "Can't read C:\\Users\\ann\\AppData\\Local\\Kestrova\\packs: Access is denied. (os error 5)"},
    product_state: {value: {...PRODUCT_CURRENT, installedVersion: '2025.12.0'}},
    install_product: {error: 'The installation stopped (exit code 1). See the messages above.'}}, async (h) => {
    await h.page.click('#upd');
    for (const line of LOG) await h.emit('install-log', line);
    await h.emit('install-log', 'Access to the path is denied.');
  }],
  ['no-release', {product_state: {value: {...PRODUCT_CURRENT, payloadOk: false}}}, null],
  ['confirm', {...FULL, ae_running: {value: true}}, async (h) => {
    await h.page.evaluate(() => {
      S.product.installedVersion = '2025.12.0';
      draw();
    });
    await h.page.click('#upd');
  }],
  ['queue', FULL, async (h) => {
    await h.page.evaluate(() => {
      const info = (id, name, size) => ({id, name, version: '1.0', categories: ['Shapes'], presets: 8, size, cover: null});
      S.queue = [
        {key: 'k1', path: 'C:\\Downloads\\Motion Blobs.kvpack', name: 'Motion Blobs', info: info('blobs', 'Motion Blobs', 9e6),
          error: '', status: 'installing', done: 3.7e6, total: 9e6, replaced: null},
        {key: 'k2', path: 'C:\\Downloads\\Glow Lines.kvpack', name: 'Glow Lines', info: {...S.installed[0], version: '1.3'},
          error: '', status: 'queued', done: 0, total: 0, replaced: null},
        {key: 'k3', path: 'C:\\Downloads\\broken.kvpack', name: 'broken', info: null,
          error: 'This file is not a Kestrova pack: pack.json is missing.', status: 'failed', done: 0, total: 0, replaced: null},
      ];
      S.installing = true;
      S.jobs['neon-signs'] = {status: 'running', phase: 'download', done: 2.1e6, total: 8388608, error: ''};
      S.over = true;
      draw();
    });
  }],
  ['account', FULL, async (h) => h.page.click('#account')],
  // A busy page driven the way the native side drives it: three files
  // dropped, one installing, a store download beside it.
  ['busy', {...FULL, inspect_pack: {defer: true}, install_pack: {defer: true}, install_store_pack: {defer: true}},
    async (h) => {
      await h.emit('open-files', ['C:\\Downloads\\Motion Blobs.kvpack', 'C:\\Downloads\\Glow Lines v1.3.kvpack',
        'C:\\Downloads\\notes.kvpack']);
      await h.resolve('inspect_pack', {id: 'blobs', name: 'Motion Blobs', version: '1.0', categories: ['Shapes'],
        presets: 8, size: 9e6, cover: cover('#7b2ff7', '#ff2f92')});
      await h.resolve('inspect_pack', {...INSTALLED[0], version: '1.3'});
      await h.reject('inspect_pack', 'This file is not a Kestrova pack: pack.json is missing.');
      await h.page.waitForFunction(() => window.__KV_TEST__.pendingCount('install_pack') === 1);
      await h.emit('pack-progress', {key: 'k1', phase: 'install', done: 3.7e6, total: 9e6});
      await h.page.click('[data-store="neon-signs"]');
      await h.emit('pack-progress', {key: 'store:neon-signs', phase: 'download', done: 5.2e6, total: 8388608});
    }],
  ['dialog', FULL, async (h) => h.page.click('[data-del="glow-lines"]')],
  // Tab from Cancel: the focus ring on Delete, still in the dialog.
  ['dialog-tab', FULL, async (h) => {
    await h.page.click('[data-del="glow-lines"]');
    await h.page.keyboard.press('Tab');
  }],
  // Failed cards with their lines, a store pack with a long name, and
  // right-to-left categories and description.
  ['names', {...FULL, store_catalog: {value: {...CATALOG, packs: [...CATALOG.packs, {...CATALOG.packs[1],
    id: 'light-leaks', name: 'Cinematic Light Leaks '.repeat(10).slice(0, 200), free: false, description: '',
    categories: ['Light']}, {...CATALOG.packs[2], id: 'rtl', name: 'Transitions', price: '',
    categories: ['\u0627\u0646\u062a\u0642\u0627\u0644\u0627\u062a', 'Shapes'],
    description: '\u0627\u0646\u062a\u0642\u0627\u0644\u0627\u062a \u0633\u0644\u0633\u0629.'}]}}},
  async (h) => {
    await h.page.evaluate(() => {
      S.installed = [...S.installed, {id: 'rtl-installed', name: 'Arabic Transitions', version: '2.0',
        categories: ['\u0627\u0646\u062a\u0642\u0627\u0644\u0627\u062a'], presets: 2, size: 1024, cover: null}];
      const failed = (key, path, info, error) => ({key, path, name: 'Alpha', info, error, status: 'failed',
        done: 0, total: 0, replaced: null});
      S.queue = [
        failed('k1', 'C:\\Users\\ann\\Downloads\\Alpha.kvpack', null, 'This file is not a Kestrova pack.'),
        failed('k2', 'E:\\backup\\Alpha.kvpack', null, 'This file is not a Kestrova pack.'),
        failed('k3', 'D:\\packs\\Beta.kvpack', {id: 'beta', name: 'Beta', version: '1.2', categories: ['Glow'],
          presets: 3, size: 3145728, cover: null}, 'The disk is full.'),
      ];
      S.queue[2].name = 'Beta';
      S.open.store = true;
      draw();
    });
  }],
  ['preview', FULL, async (h) => {
    // A new catalog record, as an answer of the native side would be: the
    // redraw keeps a card whose record is the same.
    await h.page.evaluate((url) => {
      S.catalog = {...S.catalog, packs: S.catalog.packs.map((p, i) => (i === 1 ? {...p, preview: url} : p))};
      draw();
    }, await mediaUrl());
    await h.page.click('[data-k="s:neon-signs"] .th');
    await h.page.waitForFunction(() => document.querySelector('.pv video').currentTime > 0.3);
  }],
  ['premiere', {...FULL, list_packs: {error: 'The packs folder could not be read.'}}, async (h) => h.page.click('[data-host="pr"]')],
];

const SIZES = [[1040, 760], [760, 560]];

// The preview video, from a server of its own on 127.0.0.1 (the policy lets
// the page play media from there).
const VIDEO = await readFile(new URL('./fixtures/preview.webm', import.meta.url));
const media = http.createServer((req, res) => {
  res.writeHead(200, {'Content-Type': 'video/webm', 'Content-Length': VIDEO.length});
  res.end(VIDEO);
});
await new Promise((r) => media.listen(0, '127.0.0.1', r));
const mediaUrl = async () => `http://127.0.0.1:${media.address().port}/preview.webm`;

await mkdir(out, {recursive: true});
const server = await startServer();
const browser = await launchBrowser();
const env = {browser, server, ready: async () => {}};
try {
  for (const [name, rules, act] of STATES) {
    for (const [width, height] of SIZES) {
      const h = await openPage(env, {rules, viewport: {width, height}});
      try {
        await h.settle();
        if (act) await act(h);
        await h.page.evaluate(() => document.fonts.ready);
        await h.page.waitForTimeout(450);  // entry animations and the dialog's fade
        const file = path.join(out, `${name}-${width}x${height}.png`);
        await h.page.screenshot({path: file});
        // Covers at plain http addresses are refused by the policy on purpose.
        const errors = h.errors.map(String).filter((e) => !/Content Security Policy/.test(e));
        if (errors.length) console.error(name, errors);
        console.log(file);
      } finally {
        await h.close();
      }
    }
  }
} finally {
  await browser.close();
  await server.close();
  media.closeAllConnections();
  media.close();
}
