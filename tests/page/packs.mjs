// Records and helpers shared by the queue, store, side bar and animation
// tests.
import assert from 'node:assert/strict';

import {openPage} from './harness.mjs';

// A `PackInfo` as inspect_pack and list_packs give it.
export function pack(id, fields = {}) {
  return {id, name: fields.name ?? id[0].toUpperCase() + id.slice(1), version: '1.0',
    categories: ['Shapes'], presets: 4, size: 2097152, cover: null, ...fields};
}

// A `CatalogPack` of the store's answer; downloadable unless download is
// given as null.
export function storeItem(id, fields = {}) {
  return {id, name: fields.name ?? id[0].toUpperCase() + id.slice(1), version: '1.0',
    description: '', categories: ['Text'], presets: 6, size: 1048576, cover: null,
    preview: '', price: '', owned: false, free: false, storeUrl: '',
    download: {url: `https://store.example/${id}.kvpack`, sha256: 'ab'.repeat(32), size: 1000},
    ...fields};
}

export function catalog(packs, storeUrl = 'https://store.kestrova.com/packs') {
  return {value: {packs, storeUrl}};
}

// Opens a page, runs `body` with its helper, checks that the page raised no
// error, and closes it.
export async function withPage(env, options, body) {
  const h = await openPage(env, options);
  try {
    await body(h);
    assert.deepEqual(h.errors.map(String), []);
  } finally {
    await h.close();
  }
}

// Waits until the page is older than the animation's quiet time, so that
// what is drawn from now on animates.
export async function pastQuiet(h) {
  await h.page.evaluate(() => new Promise((resolve) => {
    const wait = () => (performance.now() > 850 ? resolve() : setTimeout(wait, 20));
    wait();
  }));
}

// The texts of the keyed cards of the installed section, in order, as
// [key, name, status] (the status is '' when a card shows none).
export function cards(h) {
  return h.page.evaluate(() => [...document.querySelectorAll('.card[data-k]')].map((c) => [
    c.dataset.k,
    c.querySelector('.nm').firstChild.textContent,
    (c.querySelector('.st, .ok, .small') || {textContent: ''}).textContent.trim(),
  ]));
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The markup of #app, or of `html` parsed, without the card animation's own
// marks (the classes it sets, animation delays, transitions, transforms and
// the leaving clones), which depend on when an element was made rather than
// on what it shows.
export function markup(h, html = null) {
  return h.page.evaluate((source) => {
    let copy;
    if (source === null) {
      copy = document.createDocumentFragment();
      for (const el of document.getElementById('app').children) copy.append(el.cloneNode(true));
    } else {
      copy = document.createElement('template');
      copy.innerHTML = source;
      copy = copy.content;
    }
    for (const ghost of copy.querySelectorAll('.ghost')) ghost.remove();
    for (const el of copy.querySelectorAll('*')) {
      el.classList.remove('enter', 'leave', 'st-in');
      if (!el.classList.length) el.removeAttribute('class');
      for (const p of ['animation-delay', 'transition', 'transform']) el.style.removeProperty(p);
      if (el.hasAttribute('style')) el.setAttribute('style', el.style.cssText);
      if (el.getAttribute('style') === '') el.removeAttribute('style');
    }
    const box = document.createElement('div');
    box.append(copy);
    return box.innerHTML;
  }, html);
}

// The markup of a whole render of the page's state as it is now, made
// without anything the page kept from its earlier redraws.
export async function wholeMarkup(h) {
  return markup(h, await h.page.evaluate(() => wholeMarkup()));
}
