// The display formatting functions and the text helpers, called in the
// page itself.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {openPage, useBrowser} from './harness.mjs';

const env = useBrowser();
let h;
before(async () => {
  h = await openPage(env);
});
after(async () => h?.close());

const call = (fn, args) => h.page.evaluate(([f, a]) => window[f](...a), [fn, args]);

// [function, arguments, expected]
const CASES = [
  ['formatSize', [0], '1 KB'],
  ['formatSize', [1], '1 KB'],
  ['formatSize', [500], '1 KB'],
  ['formatSize', [1536], '2 KB'],
  ['formatSize', [102400], '100 KB'],
  ['formatSize', [104857], '102 KB'],
  ['formatSize', [104858], '0.1 MB'],
  ['formatSize', [262144], '0.3 MB'],
  ['formatSize', [3145728], '3.0 MB'],
  ['formatSize', [10485759], '10.0 MB'],
  ['formatSize', [10485760], '10 MB'],
  ['formatSize', [1073741823], '1024 MB'],
  ['formatSize', [1073741824], '1.0 GB'],
  ['formatSize', [5 * 1073741824 + 536870912], '5.5 GB'],

  ['shortVersion', [null], ''],
  ['shortVersion', [undefined], ''],
  ['shortVersion', [''], ''],
  ['shortVersion', ['v2026.10.13 (commit 1a2b3c4)'], 'v2026.10.13'],
  ['shortVersion', ['1.2 (beta) (build 7)  '], '1.2'],
  ['shortVersion', ['1.2.3'], '1.2.3'],
  ['shortVersion', ['1.2 (beta) extra'], '1.2 (beta) extra'],
  ['shortVersion', ['1.2)'], '1.2)'],

  ['packMeta', [{categories: ['Shapes', 'Text'], presets: 12, size: 3145728, version: '1.2'}],
    'Shapes, Text \u00b7 12 presets \u00b7 3.0 MB \u00b7 v1.2'],
  ['packMeta', [{categories: [], presets: 1, size: 0, version: ''}], '1 preset'],
  ['packMeta', [{categories: [], presets: 0, size: 0, version: ''}], ''],
  ['packMeta', [{categories: ['Glow'], presets: 0, size: 2048, version: '0.9'}],
    'Glow \u00b7 2 KB \u00b7 v0.9'],

  ['pct', [0, 0], 0],
  ['pct', [5, 0], 0],
  ['pct', [5, undefined], 0],
  ['pct', [1, 3], 33],
  ['pct', [29, 100], 29],
  ['pct', [99.9, 100], 99],
  ['pct', [100, 100], 100],
  ['pct', [150, 100], 100],

  ['baseName', ['C:\\Users\\ann\\Downloads\\Foo.KVPACK'], 'Foo'],
  ['baseName', ['/home/ann/packs/Glow Lines.kvpack'], 'Glow Lines'],
  ['baseName', ['C:\\mixed/dir\\Name.kvpack'], 'Name'],
  ['baseName', ['NoExtension'], 'NoExtension'],
  ['baseName', ['archive.kvpack.zip'], 'archive.kvpack.zip'],

  ['errText', [''], 'Unknown error'],
  ['errText', [null], 'Unknown error'],
  ['errText', [undefined], 'Unknown error'],
  ['errText', ["Can't read C:\\x.kvpack: denied"], "Can't read C:\\x.kvpack: denied"],
  ['errText', [{message: 'from an object'}], 'from an object'],
  ['errText', [{message: ''}], '[object Object]'],

  ['esc', [null], ''],
  ['esc', [undefined], ''],
  ['esc', [0], '0'],
  ['esc', ['<img src=x onerror="alert(1)">'], '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
  ['esc', ["Tom's & Jerry's"], 'Tom&#39;s &amp; Jerry&#39;s'],
  ['esc', ['&amp;'], '&amp;amp;'],
];

describe('formatting', () => {
  for (const [fn, args, expected] of CASES) {
    test(`${fn}(${args.map((a) => JSON.stringify(a)).join(', ')})`, async () => {
      assert.equal(await call(fn, args), expected);
    });
  }
});

describe('thumb', () => {
  // Renders thumb() into a detached box and reads it back.
  const render = (info, beat, catalog = null) => h.page.evaluate(([i, b, c]) => {
    S.catalog = c;
    const box = document.createElement('div');
    box.innerHTML = thumb(i, b);
    const th = box.firstElementChild;
    const img = th.querySelector('img');
    return {
      cls: th.className,
      delay: th.style.animationDelay,
      now: Date.now() % 1000,
      preview: th.getAttribute('data-preview'),
      name: th.getAttribute('data-name'),
      src: img.getAttribute('src'),
      imgCls: img.className,
      children: box.querySelectorAll('*').length,
    };
  }, [info, beat, catalog]);

  test('no pack gives the logo without pulse or preview', async () => {
    const t = await render(null, false);
    assert.deepEqual([t.cls, t.src, t.imgCls, t.preview, t.delay], ['th', 'logo.png', 'logo', null, '']);
  });

  test('the pulse is phased by the clock', async () => {
    const t = await render({id: 'a', name: 'A', cover: null}, true);
    assert.equal(t.cls, 'th beat');
    const delay = -parseInt(t.delay, 10);
    assert.ok(delay >= 0 && delay < 1000, t.delay);
    assert.ok(Math.abs(((t.now - delay) % 1000 + 1000) % 1000) < 50, `${t.delay} at ${t.now}`);
  });

  test('an installed pack takes the store pack\'s preview', async () => {
    const catalog = {packs: [{id: 'glow', name: 'Glow', preview: 'https://cdn.example/glow.mp4'}], storeUrl: ''};
    const t = await render({id: 'glow', name: 'Glow "Lines"', cover: 'data:image/png;base64,AA=='}, false, catalog);
    assert.equal(t.cls, 'th has-pv');
    assert.equal(t.preview, 'https://cdn.example/glow.mp4');
    assert.equal(t.name, 'Glow "Lines"');
    assert.equal(t.src, 'data:image/png;base64,AA==');
    const none = await render({id: 'other', name: 'Other', cover: null}, false, catalog);
    assert.equal(none.cls, 'th');
  });

  test('hostile values stay inside their attributes', async () => {
    const t = await render({id: 'x', name: '"><b>n</b>', preview: '"><i>p</i>',
      cover: '" onerror="alert(1)'}, false);
    assert.equal(t.children, 2);
    assert.equal(t.name, '"><b>n</b>');
    assert.equal(t.src, '" onerror="alert(1)');
  });
});

describe('meta line', () => {
  const AR = '\u0627\u0646\u062a\u0642\u0627\u0644\u0627\u062a';  // "transitions"
  const AR_TEXT = '\u0627\u0646\u062a\u0642\u0627\u0644\u0627\u062a \u0633\u0644\u0633\u0629.';  // "smooth transitions."

  test('the markup reads as packMeta, with its texts escaped', async () => {
    const infos = CASES.filter((c) => c[0] === 'packMeta').map((c) => c[1][0]).concat([
      {categories: ['<b>x</b>', AR], presets: 2, size: 1024, version: '"2.0"'},
      {categories: [AR], presets: 2, size: 1024, version: '2.0'},
      null,
    ]);
    const got = await h.page.evaluate((list) => list.map((info) => {
      const box = document.createElement('div');
      box.innerHTML = metaMarkup(info);
      return [box.textContent, packMeta(info),
        [...box.querySelectorAll('*')].every((el) => el.localName === 'bdi')];
    }), infos);
    for (const [text, plain, onlyBdi] of got) assert.deepEqual([text, onlyBdi], [plain, true]);
    assert.equal(got.at(-3)[0], `<b>x</b>, ${AR} \u00b7 2 presets \u00b7 1 KB \u00b7 v"2.0"`);
    assert.equal(got.at(-2)[0], `${AR} \u00b7 2 presets \u00b7 1 KB \u00b7 v2.0`);
  });

  test('right-to-left categories leave the parts in their order on every card', async () => {
    const rtl = {id: 'rtl', name: 'Transitions', version: '2.0', categories: [AR], presets: 2, size: 1024, cover: null};
    const store = (id, fields) => ({id, name: id, version: '1.0', description: '', categories: [AR, 'Shapes'],
      presets: 6, size: 1048576, cover: null, preview: '', price: '', owned: false, free: false, storeUrl: '',
      download: {url: `https://store.example/${id}.kvpack`, sha256: 'ab'.repeat(32), size: 1000}, ...fields});
    const D = ' \u00b7 ';
    // Each line, by where it is, with its text and its parts as they should
    // read from left to right.
    const LINES = [
      ['[data-k="i:rtl"] .meta', `${AR}${D}2 presets${D}1 KB${D}v2.0`, [AR, '2 presets', '1 KB', 'v2.0']],
      ['[data-k="q:k90"] .meta', `Shapes, ${AR}${D}3 presets${D}2 KB${D}v1.1`,
        ['Shapes', AR, '3 presets', '2 KB', 'v1.1']],
      ['[data-k="s:idle"] .meta', `${AR}, Shapes${D}6 presets${D}1.0 MB${D}v1.0`,
        [AR, 'Shapes', '6 presets', '1.0 MB', 'v1.0']],
      ['[data-k="s:busy"] .row .meta', `${AR}, Shapes${D}6 presets${D}1.0 MB${D}v1.0`,
        [AR, 'Shapes', '6 presets', '1.0 MB', 'v1.0']],
      // A right-to-left description ends at its left, and still starts the line.
      ['[data-k="s:idle"] .meta + .meta', AR_TEXT, ['.', AR]],
    ];
    const seen = await h.page.evaluate(([lines, installed, packs, queued]) => {
      S.installed = [installed];
      S.catalog = {packs, storeUrl: ''};
      S.queue = [{key: 'k90', path: 'C:\\x.kvpack', name: 'X', info: queued, error: '', status: 'failed',
        done: 0, total: 0, replaced: null}];
      S.jobs = {busy: {status: 'running', phase: 'download', done: 1, total: 4, error: ''}};
      draw();
      // The box of the text `part` where it stands in `el`'s text.
      const boxOf = (el, part) => {
        const at = el.textContent.indexOf(part);
        const range = document.createRange();
        let offset = 0;
        const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode()) {
          const len = n.data.length;
          if (at >= offset && at < offset + len) range.setStart(n, at - offset);
          if (at + part.length > offset && at + part.length <= offset + len) {
            range.setEnd(n, at + part.length - offset);
          }
          offset += len;
        }
        const r = range.getBoundingClientRect();
        return {left: r.left, right: r.right, width: r.width};
      };
      return lines.map(([selector, , parts]) => {
        const el = document.querySelector(selector);
        const line = el.getBoundingClientRect();
        return {text: el.textContent, left: line.left, boxes: parts.map((p) => boxOf(el, p))};
      });
    }, [LINES, rtl, [store('idle', {description: AR_TEXT}), store('busy')],
      {...rtl, id: 'q', categories: ['Shapes', AR], presets: 3, size: 2048, version: '1.1'}]);
    for (const [i, [selector, expected, parts]] of LINES.entries()) {
      const {text, left, boxes} = seen[i];
      assert.equal(text, expected, selector);
      assert.ok(Math.abs(Math.min(...boxes.map((b) => b.left)) - left) < 1, `${selector} does not start its line`);
      for (let j = 0; j < boxes.length; j++) {
        assert.ok(boxes[j].width > 0, `${selector}: "${parts[j]}" is not drawn`);
        if (j) {
          assert.ok(boxes[j].left >= boxes[j - 1].right - 0.5,
              `${selector}: "${parts[j]}" at ${boxes[j].left} is left of "${parts[j - 1]}", ` +
              `which ends at ${boxes[j - 1].right}`);
        }
      }
    }
  });
});
