// The window shells' own bridge scripts (native/src/shell/*/bridge_script.h)
// in chromium, over stand-ins for the two web views' channels that keep each
// one's order of delivery. Both shells hold the events sent before the page
// listens and send them right behind their answer to "events.listen"; the
// new listener must get them.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import {after, before, describe, test} from 'node:test';

import {launchBrowser} from './harness.mjs';

const ORIGIN = 'http://kestrova.localhost';

async function bridgeScript(shell) {
  const header = await readFile(
      new URL(`../../native/src/shell/${shell}/bridge_script.h`, import.meta.url), 'utf8');
  const match = header.match(/R"js\(([\s\S]*?)\)js"/);
  assert.ok(match, `no script in ${shell}/bridge_script.h`);
  return match[1];
}

// WebKitGTK: postMessage answers with a promise. The shell answers the
// call and then runs the delivery script for the held events; WebKit runs
// that script before the answer's promise callbacks.
function installWebKitChannel() {
  const shell = window.__shell = {held: {}, calls: []};
  window.webkit = {messageHandlers: {kestrova: {postMessage(text) {
    const m = JSON.parse(text);
    shell.calls.push(m.name);
    return new Promise((resolve) => setTimeout(() => {
      resolve('rnull');
      if (m.name !== 'events.listen') return;
      for (const payload of shell.held[m.args.event] || []) {
        window.__KESTROVA_DELIVER__(m.args.event, payload);
      }
      delete shell.held[m.args.event];
    }, 0));
  }}}};
}

// WebView2: one message channel both ways; each message the shell posts
// reaches the page as a task of its own, in the order posted.
function installWebView2Channel() {
  const shell = window.__shell = {held: {}, calls: []};
  const listeners = [];
  const post = (text) => setTimeout(() => {
    for (const fn of listeners) fn({data: text});
  }, 0);
  window.chrome = {webview: {
    addEventListener(type, fn) {
      if (type === 'message') listeners.push(fn);
    },
    postMessage(text) {
      const colon = text.indexOf(':');
      const m = JSON.parse(text.slice(colon + 1));
      shell.calls.push(m.name);
      post(`a${text.slice(0, colon)}:rnull`);
      if (m.name !== 'events.listen') return;
      for (const payload of shell.held[m.args.event] || []) {
        post('e' + JSON.stringify([m.args.event, payload]));
      }
      delete shell.held[m.args.event];
    },
  }};
}

const SHELLS = [
  ['gtk', installWebKitChannel],
  ['win32', installWebView2Channel],
];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

for (const [shell, installChannel] of SHELLS) {
  describe(`${shell} bridge script`, () => {
    async function openBlank() {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.route(`${ORIGIN}/**`, (route) =>
        route.fulfill({contentType: 'text/html', body: '<!doctype html><title>t</title>'}));
      await page.addInitScript(installChannel);
      await page.addInitScript(await bridgeScript(shell));
      await page.goto(`${ORIGIN}/index.html`);
      return {page, close: () => context.close()};
    }

    test('a new listener gets the events held for it, in order', async () => {
      const {page, close} = await openBlank();
      try {
        const got = await page.evaluate(async () => {
          window.__shell.held['open-files'] = [['/a.kvpack'], ['/b.kvpack', '/c.kvpack']];
          const got = [];
          await window.__KESTROVA__.event.listen('open-files', (e) => got.push(e.payload));
          await new Promise((r) => setTimeout(r, 50));
          return got;
        });
        assert.deepEqual(got, [['/a.kvpack'], ['/b.kvpack', '/c.kvpack']]);
      } finally {
        await close();
      }
    });

    test('stopping a listener tells the shell once', async () => {
      const {page, close} = await openBlank();
      try {
        const result = await page.evaluate(async () => {
          const got = [];
          const stop = await window.__KESTROVA__.event.listen('drag', (e) => got.push(e.payload));
          await stop();
          await stop();
          window.__shell.held.drag = [true];
          await window.__KESTROVA__.event.listen('drag', () => {});
          await new Promise((r) => setTimeout(r, 50));
          return {got, calls: window.__shell.calls};
        });
        // The stopped handler hears nothing more.
        assert.deepEqual(result.got, []);
        assert.deepEqual(result.calls, ['events.listen', 'events.unlisten', 'events.listen']);
      } finally {
        await close();
      }
    });
  });
}
