// Shared set-up of the page tests: Debian's chromium through playwright-core,
// the static server, and a page with the scripted bridge.
import {after} from 'node:test';
import {chromium} from 'playwright-core';

import {defaultRules, installBridge} from './bridge.mjs';
import {startServer} from './server.mjs';

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update',
  '--disable-sync',
];

// Starts chromium headless with a fresh profile of its own.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.KV_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// The browser and server of one test file: started on first use, closed
// by an `after` hook of the file.
export function useBrowser() {
  let starting = null;
  const env = {
    ready() {
      starting ??= (async () => {
        env.server = await startServer();
        env.browser = await launchBrowser();
      })();
      return starting;
    },
  };
  after(async () => {
    if (!starting) return;
    await starting.catch(() => {});
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

// Opens the page with the default answers overridden by `rules`. The page
// of the file's browser is reused from test to test: each test loads the
// page afresh, with its own rules, at its own size.
// `beforeLoad` (page) runs just before the page loads (to install a fake
// clock, say; that clock then stays for the file's later tests).
export async function openPage(env, {rules = {}, viewport = {width: 1040, height: 760}, beforeLoad} = {}) {
  await env.ready();
  if (!env.page) {
    const context = await env.browser.newContext({viewport});
    env.page = await context.newPage();
    env.page.on('pageerror', (e) => env.errors?.push(e));
    env.page.on('console', (m) => {
      // The browser asks for a site icon of its own; the page has none.
      if (m.type() === 'error' && !/favicon\.ico$/.test(m.location().url)) {
        env.errors?.push(new Error(m.text()));
      }
    });
    await env.page.addInitScript(installBridge, defaultRules());
  }
  const page = env.page;
  const errors = [];
  env.errors = null;
  await page.goto('about:blank');
  await page.setViewportSize(viewport);
  env.errors = errors;
  if (beforeLoad) await beforeLoad(page);
  await page.goto(env.server.url + '?rules=' + encodeURIComponent(JSON.stringify(rules)));
  await page.waitForSelector('#app .side');

  const h = {
    page,
    errors,
    close: async () => {
      env.errors = null;
    },
    calls: () => page.evaluate(() => window.__KV_TEST__.calls),
    names: async () => (await h.calls()).map((c) => c.name),
    callsOf: async (name) => (await h.calls()).filter((c) => c.name === name),
    subscriptions: () => page.evaluate(() => window.__KV_TEST__.subscriptions),
    rule: (name, rule) => page.evaluate(([n, r]) => window.__KV_TEST__.setRule(n, r), [name, rule]),
    // The oldest pending call of `name`, or the one at `index` among them.
    resolve: (name, value = null, index = 0) =>
      page.evaluate(([n, v, i]) => window.__KV_TEST__.settle(n, {value: v}, i), [name, value, index]),
    reject: (name, error, index = 0) =>
      page.evaluate(([n, e, i]) => window.__KV_TEST__.settle(n, {error: e}, i), [name, error, index]),
    pending: (name) => page.evaluate((n) => window.__KV_TEST__.pendingCount(n), name),
    emit: (name, payload) =>
      page.evaluate(([n, p]) => window.__KV_TEST__.emit(n, p), [name, payload]),
    focusWindow: () => page.evaluate(() => window.dispatchEvent(new Event('focus'))),
    text: (selector) => page.evaluate(
        (s) => document.querySelector(s)?.textContent ?? null, selector),
    // Lets pending promise callbacks and the redraws they cause run.
    settle: () => page.evaluate(() => new Promise((r) => setTimeout(r, 0))),
  };
  return h;
}

// Retries `check` until it stops throwing, or throws its last error.
export async function eventually(check, timeout = 3000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 20));
    }
  }
}
