// On Windows the packs folder ignores letter case: a pack whose id differs
// from an installed one only in case replaces it, and the page says so. The
// page tells Windows by its user agent, which stays for this file's page.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {eventually, useBrowser} from './harness.mjs';
import {catalog, pack, storeItem, withPage} from './packs.mjs';

const env = useBrowser();

const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) ' +
    'Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0';
const onWindows = (page) => page.addInitScript((agent) => {
  Object.defineProperty(Navigator.prototype, 'userAgent', {get: () => agent});
}, WINDOWS);

const FIRST = 'C:\\Users\\ann\\Downloads\\First.kvpack';
const FILE = 'C:\\Users\\ann\\Downloads\\Abc.kvpack';

describe('pack ids on Windows', () => {
  test('a queued pack over the same id in other letters replaces it', () => withPage(env, {
    rules: {list_packs: {value: [pack('abc', {version: '1.0'}), pack('other')]},
      store_catalog: catalog([storeItem('ABC', {version: '2.0'}), storeItem('new')])},
    beforeLoad: onWindows,
  }, async (h) => {
    assert.match(await h.page.evaluate(() => navigator.userAgent), /Windows/);
    await eventually(async () => assert.equal(await h.page.locator('[data-k="s:new"]').count(), 1));
    // The store's ABC is the installed abc: an update, not a new pack.
    assert.equal(await h.page.locator('[data-k="s:ABC"]').count(), 0);
    assert.equal(await h.text('[data-k="i:abc"] [data-store]'), 'Update to v2.0');
    // The first file installs; the second waits behind it.
    await h.emit('open-files', [FIRST, FILE]);
    await h.resolve('inspect_pack', pack('first'));
    await h.resolve('inspect_pack', pack('ABC', {version: '1.1'}));
    await eventually(async () => assert.equal(await h.text('[data-k="q:k2"] .st'), 'Replaces v1.0'));
    // The queue card stands for the installed card meanwhile.
    assert.equal(await h.page.locator('[data-k="i:abc"]').count(), 0);
  }));
});
