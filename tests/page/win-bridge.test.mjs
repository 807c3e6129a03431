// The Windows window's bridge script (native/src/shell/win32/bridge_script.h)
// in chromium, under the program's own origin, with a stand-in for the web
// view's chrome.webview: files dragged over the page become the reports
// that the shell turns into its drag-and-drop events, the dropped File
// objects travel beside the drop report, and the view never opens a
// dropped file.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {after, before, describe, test} from 'node:test';

import {launchBrowser} from './harness.mjs';

const ORIGIN = 'http://kestrova.localhost';

// The script as the shell injects it: the raw string of the header.
const BRIDGE = (() => {
  const header = readFileSync(
      new URL('../../native/src/shell/win32/bridge_script.h', import.meta.url), 'utf8');
  const found = /LR"js\(([\s\S]*?)\)js"/.exec(header);
  if (!found) throw new Error('no script in bridge_script.h');
  return found[1];
})();

// A page with a drop zone holding a paragraph, and an element beside it.
// The page's own handlers stop every drag event they see, as a page might.
const PAGE = `<!doctype html><meta charset="utf-8"><title>t</title>
<div id="zone"><p id="inner">Drop packs here</p></div><div id="other">other</div>
<script>
for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
  document.addEventListener(type, (e) => e.stopImmediatePropagation(), true);
}
</script>`;

// Runs in the page before the bridge script: what the web view offers.
function installWebView({withObjects}) {
  const posted = [];
  const describe = (f) => (f instanceof File ? {file: f.name, size: f.size} : f);
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      posted.push({message, objects: null});
    },
    addEventListener() {},
  };
  if (withObjects) {
    window.chrome.webview.postMessageWithAdditionalObjects = (message, objects) => {
      posted.push({message, objects: Array.from(objects, describe)});
    };
  }
  window.__posted = posted;
  // Sends one drag event of `type` at the element `id`: with files `names`
  // (as a drag from the desktop carries them), or with text only.
  window.__drag = (type, id, {files = [], text} = {}) => {
    const data = new DataTransfer();
    for (const name of files) data.items.add(new File(['0123'], name));
    if (text !== undefined) data.setData('text/plain', text);
    const e = new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: data});
    document.getElementById(id).dispatchEvent(e);
    return e.defaultPrevented;
  };
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function openPage({withObjects = true} = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  // The shell answers every request of its origin; nothing reaches a network.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === ORIGIN + '/index.html') {
      return route.fulfill({status: 200, contentType: 'text/html', body: PAGE});
    }
    return route.fulfill({status: 404, body: ''});
  });
  await page.addInitScript(installWebView, {withObjects});
  await page.addInitScript(BRIDGE);
  await page.goto(ORIGIN + '/index.html');
  const drag = (type, id, data) =>
    page.evaluate(([t, i, d]) => window.__drag(t, i, d), [type, id, data]);
  const posted = () => page.evaluate(() => window.__posted);
  const messages = async () => (await posted()).map((p) => p.message);
  return {page, errors, drag, posted, messages, close: () => context.close()};
}

const PACKS = ['Alpha.kvpack', 'zé中 pack.kvpack'];

describe('the Windows bridge script', () => {
  test('reports files coming over the page once and leaving it once', async () => {
    const p = await openPage();
    try {
      assert.equal(await p.drag('dragenter', 'zone', {files: PACKS}), true);
      assert.deepEqual(await p.messages(), ['drag:enter']);

      // Moving on: into the paragraph (entered before the zone is left),
      // out to the element beside it, over each.
      await p.drag('dragenter', 'inner', {files: PACKS});
      await p.drag('dragleave', 'zone', {files: PACKS});
      assert.equal(await p.drag('dragover', 'inner', {files: PACKS}), true,
          'a drag over the page must be taken, or no drop follows');
      await p.drag('dragenter', 'other', {files: PACKS});
      await p.drag('dragleave', 'inner', {files: PACKS});
      assert.deepEqual(await p.messages(), ['drag:enter']);

      // Out of the page (or cancelled): a leave with nothing entered after.
      await p.drag('dragleave', 'other', {files: PACKS});
      assert.deepEqual(await p.messages(), ['drag:enter', 'drag:leave']);

      // In again.
      await p.drag('dragenter', 'other', {files: PACKS});
      assert.deepEqual(await p.messages(), ['drag:enter', 'drag:leave', 'drag:enter']);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  test('posts the dropped File objects beside the drop report, in order', async () => {
    const p = await openPage();
    try {
      await p.drag('dragenter', 'zone', {files: PACKS});
      await p.drag('dragenter', 'inner', {files: PACKS});
      await p.drag('dragleave', 'zone', {files: PACKS});
      assert.equal(await p.drag('drop', 'inner', {files: PACKS}), true,
          'the view would open the file as a page');
      assert.deepEqual(await p.posted(), [
        {message: 'drag:enter', objects: null},
        {message: 'drag:drop', objects: [
          {file: 'Alpha.kvpack', size: 4}, {file: 'zé中 pack.kvpack', size: 4}]},
      ]);

      // The drag is over: a late leave says nothing, the next drag starts
      // afresh.
      await p.drag('dragleave', 'inner', {files: PACKS});
      await p.drag('dragenter', 'zone', {files: ['Gamma.kvpack']});
      await p.drag('drop', 'zone', {files: ['Gamma.kvpack']});
      assert.deepEqual((await p.posted()).slice(2), [
        {message: 'drag:enter', objects: null},
        {message: 'drag:drop', objects: [{file: 'Gamma.kvpack', size: 4}]},
      ]);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  test('leaves drags without files to the page', async () => {
    const p = await openPage();
    try {
      for (const type of ['dragenter', 'dragover', 'drop']) {
        assert.equal(await p.drag(type, 'zone', {text: 'some words'}), false, type);
      }
      await p.drag('dragleave', 'zone', {text: 'some words'});
      assert.deepEqual(await p.posted(), []);
    } finally {
      await p.close();
    }
  });

  test('on a runtime without additional objects, still reports the drop', async () => {
    const p = await openPage({withObjects: false});
    try {
      await p.drag('dragenter', 'zone', {files: PACKS});
      assert.equal(await p.drag('drop', 'zone', {files: PACKS}), true);
      assert.deepEqual(await p.posted(), [
        {message: 'drag:enter', objects: null},
        {message: 'drag:drop', objects: null},
      ]);
    } finally {
      await p.close();
    }
  });

  test('keeps the bridge object and its calls as they were', async () => {
    const p = await openPage();
    try {
      const kinds = await p.page.evaluate(() => {
        const b = window.__KESTROVA__;
        b.core.invoke('list_packs', {});
        return [typeof b.core.invoke, typeof b.event.listen];
      });
      assert.deepEqual(kinds, ['function', 'function']);
      assert.deepEqual(await p.messages(),
          ['1:{"kind":"invoke","name":"list_packs","args":{}}']);
    } finally {
      await p.close();
    }
  });
});
