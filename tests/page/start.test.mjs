// The page's first frame: the frame is drawn and painted before any answer,
// and the answers that came meanwhile are drawn after it, together, once.
// The recorder stays in this file's browser page, which is why the test has
// a file of its own.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {eventually, useBrowser} from './harness.mjs';
import {pack, withPage} from './packs.mjs';

const env = useBrowser();

// Runs in the page before its script: counts the animation frames and, for
// each batch of changes to #app, notes how many frames had been shown.
function recordBatches() {
  const seen = {frames: 0, batches: []};
  window.__seen = seen;
  const frame = () => {
    seen.frames++;
    if (seen.frames < 30) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  new MutationObserver((records) => {
    const app = document.getElementById('app');
    if (app && records.some((r) => app.contains(r.target))) seen.batches.push(seen.frames);
  }).observe(document, {childList: true, subtree: true, attributes: true, characterData: true});
}

test('the frame paints before the answers, which are then drawn together once', () => withPage(env, {
  rules: {list_packs: {value: [pack('alpha')]}, startup_files: {value: ['C:\\p\\One.kvpack']}},
  beforeLoad: (page) => page.addInitScript(recordBatches),
}, async (h) => {
  await eventually(async () => assert.ok(await h.page.evaluate(() => window.__seen.frames >= 30)));
  const {batches} = await h.page.evaluate(() => window.__seen);
  // The frame, drawn before the next frame; then one redraw for the
  // product state, the pack list, the account, the store and the startup
  // file, all answered before that frame.
  assert.equal(batches.length, 2, JSON.stringify(batches));
  assert.ok(batches[1] > batches[0], JSON.stringify(batches));
  assert.notEqual(await h.text('.product-meta'), 'Checking\u2026');
  assert.equal(await h.page.locator('[data-k="i:alpha"]').count(), 1);
  assert.equal(await h.text('[data-k="q:k1"] .nm'), 'One');
  assert.equal(await h.text('.body .empty[data-k="e:store"]'), 'No new packs right now.');
}));
