// The card animation's quiet time: what the page shows in its first 800 ms
// never animates in. The page's clock stands still while it loads, so this
// holds however slow the machine is; the fake clock stays for the whole
// file, which is why this test has a file of its own.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {eventually, useBrowser} from './harness.mjs';
import {pack, withPage} from './packs.mjs';

const env = useBrowser();

test('what the first redraws show never animates in, not even later', () => withPage(env, {
  rules: {list_packs: {value: [pack('alpha'), pack('beta')]}},
  beforeLoad: async (page) => {
    await page.clock.install({time: 0});
    await page.clock.pauseAt(1);
  },
}, async (h) => {
  // The answers are drawn once the first frame is on the screen.
  await h.page.clock.runFor(100);
  await eventually(async () => assert.equal(await h.page.locator('[data-k="i:beta"]').count(), 1));
  assert.equal(await h.page.evaluate(() => performance.now() < 800), true);
  await h.page.clock.runFor(1000);
  const redraw = () => h.emit('pack-progress', {key: 'nobody', phase: 'install', done: 1, total: 2});
  await redraw();
  assert.equal(await h.page.locator('.enter').count(), 0);
  assert.equal(await h.page.evaluate(() => ANIM.born.get('i:alpha')), -Infinity);
  // Nor when they show again after the Premiere Pro view.
  await h.page.click('[data-host="pr"]');
  await h.page.click('[data-host="ae"]');
  assert.equal(await h.page.locator('.enter').count(), 0);
  // What comes later does.
  await h.emit('open-files', ['C:\\a\\Gamma.kvpack']);
  assert.equal(await h.page.locator('[data-k="q:k1"].enter').count(), 1);
}));
