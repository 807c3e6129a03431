// The page's confirmation dialog: focus, keys, clicks and redraws.
import assert from 'node:assert/strict';
import {after, before, beforeEach, describe, test} from 'node:test';

import {openPage, useBrowser} from './harness.mjs';

const env = useBrowser();
let h;
before(async () => {
  h = await openPage(env);
});
after(async () => h?.close());
beforeEach(async () => {
  // A dialog a case left open is answered, as the user would.
  while (await h.page.locator('.dlg-wrap').count()) await h.page.keyboard.press('Escape');
  // Each case starts from the page's own state: focus on the log toggle.
  await h.page.evaluate(() => {
    S.productLog = ['line'];
    draw();
    document.getElementById('logToggle').focus();
    window.answer = undefined;
  });
});

// Opens a dialog whose answer lands in window.answer.
const open = (opts) => h.page.evaluate((o) => {
  ask(o).then((a) => {
    window.answer = a;
  });
  const d = document.querySelector('.dlg');
  return {
    focused: document.activeElement.className,
    ok: d.querySelector('.dlg-ok').textContent,
    cancel: d.querySelector('.dlg-cancel').textContent,
    okClass: d.querySelector('.dlg-ok').className,
    role: d.getAttribute('role'),
    modal: d.getAttribute('aria-modal'),
  };
}, opts);
// The first class of the focused element ("dlg-ok" for a danger OK too).
const focused = () => h.page.evaluate(() => document.activeElement.classList[0] || '');
// Records the focus and the clicks that reach the page behind the dialog,
// from now until the dialog is gone.
const spyBehind = () => h.page.evaluate(() => {
  window.behind = [];
  for (const type of ['focusin', 'click', 'keydown']) {
    document.addEventListener(type, (e) => {
      if (!document.querySelector('.dlg-wrap')) return;
      if (e.target instanceof Element && e.target.closest('.dlg-wrap')) return;
      window.behind.push(type + ' ' + (e.target.outerHTML || String(e.target)).slice(0, 60));
    }, true);
  }
});
const behind = () => h.page.evaluate(() => window.behind);
const answer = async () => {
  await h.settle();
  return h.page.evaluate(() => window.answer);
};

describe('ask', () => {
  test('defaults and labels', async () => {
    assert.deepEqual(await open({title: 'T', message: 'M'}),
        {focused: 'dlg-ok', ok: 'OK', cancel: 'Cancel', okClass: 'dlg-ok', role: 'alertdialog', modal: 'true'});
    await h.page.keyboard.press('Escape');
    assert.deepEqual(await open({title: 'Delete pack?', message: 'x', ok: 'Delete', cancel: 'Keep', danger: true}),
        {focused: 'dlg-cancel', ok: 'Delete', cancel: 'Keep', okClass: 'dlg-ok danger', role: 'alertdialog', modal: 'true'});
  });

  // [name, danger, what the user does, answer]
  const CASES = [
    ['Enter at once in a plain dialog', false, (p) => p.keyboard.press('Enter'), true],
    ['Enter at once in a danger dialog', true, (p) => p.keyboard.press('Enter'), false],
    ['Enter on Cancel in a plain dialog', false, async (p) => {
      await p.focus('.dlg-cancel');
      await p.keyboard.press('Enter');
    }, false],
    ['Enter on OK in a danger dialog', true, async (p) => {
      await p.focus('.dlg-ok');
      await p.keyboard.press('Enter');
    }, true],
    ['Escape', false, (p) => p.keyboard.press('Escape'), false],
    ['click on OK', true, (p) => p.click('.dlg-ok'), true],
    ['click on Cancel', false, (p) => p.click('.dlg-cancel'), false],
    ['click on the backdrop', false, (p) => p.mouse.click(5, 5), false],
  ];
  for (const [name, danger, act, expected] of CASES) {
    test(name, async () => {
      await open({title: 'Sure?', message: 'Really.', danger});
      await act(h.page);
      assert.equal(await answer(), expected);
      assert.deepEqual(await h.page.evaluate(() => [document.querySelectorAll('.dlg-wrap').length,
        document.activeElement.id]), [0, 'logToggle']);
      // The key listener went with the dialog.
      await h.page.keyboard.press('Escape');
      assert.equal(await h.page.evaluate(() => document.activeElement.id), 'logToggle');
    });
  }

  test('a click inside the box but outside the buttons answers nothing', async () => {
    await open({title: 'Sure?', message: 'Really.'});
    await h.page.click('.dlg-text');
    assert.equal(await answer(), undefined);
    assert.equal(await h.page.locator('.dlg').count(), 1);
    await h.page.keyboard.press('Escape');
    assert.equal(await answer(), false);
  });

  test('a click inside the box leaves the focus on Cancel, so Enter still cancels', async () => {
    await open({title: 'Delete pack?', message: 'Really.', ok: 'Delete', danger: true});
    await h.page.click('.dlg-title');
    assert.equal(await focused(), 'dlg-cancel');
    await h.page.keyboard.press('Enter');
    assert.equal(await answer(), false);
  });

  // [name, danger, keys pressed one by one, the button focused after each, answer to Enter]
  const KEYS = [
    ['Tab three times from Cancel', true, ['Tab', 'Tab', 'Tab'], ['dlg-ok', 'dlg-cancel', 'dlg-ok'], true],
    ['Tab twice from Cancel', true, ['Tab', 'Tab'], ['dlg-ok', 'dlg-cancel'], false],
    ['Shift+Tab from the first button', true, ['Shift+Tab', 'Shift+Tab', 'Shift+Tab'],
      ['dlg-ok', 'dlg-cancel', 'dlg-ok'], true],
    ['Shift+Tab from OK in a plain dialog', false, ['Shift+Tab'], ['dlg-cancel'], false],
    ['Tab and Shift+Tab mixed', false, ['Tab', 'Tab', 'Shift+Tab', 'Tab'],
      ['dlg-cancel', 'dlg-ok', 'dlg-cancel', 'dlg-ok'], true],
  ];
  for (const [name, danger, keys, focus, expected] of KEYS) {
    test(`the keyboard stays in the dialog: ${name}`, async () => {
      await open({title: 'Delete pack?', message: 'Really.', ok: 'Delete', danger});
      await spyBehind();
      const seen = [];
      for (const key of keys) {
        await h.page.keyboard.press(key);
        seen.push(await focused());
      }
      assert.deepEqual(seen, focus);
      await h.page.keyboard.press('Enter');
      assert.equal(await answer(), expected);
      assert.deepEqual(await behind(), []);
      assert.equal(await h.page.evaluate(() => S.host), 'ae');
    });
  }

  test('focus moved behind the dialog goes back to its button', async () => {
    await open({title: 'Delete pack?', message: 'Really.', ok: 'Delete', danger: true});
    await spyBehind();
    await h.page.keyboard.press('Tab');
    // Focused by script, and by the page's own redraws meanwhile.
    assert.deepEqual(await h.page.evaluate(() => {
      const got = [];
      for (const el of [document.querySelector('[data-host="pr"]'), document.getElementById('logToggle'),
        document.getElementById('zone'), document.body]) {
        el.focus();
        got.push(document.activeElement.classList[0]);
      }
      return got;
    }), ['dlg-ok', 'dlg-ok', 'dlg-ok', 'dlg-ok']);
    await h.emit('install-log', 'another line');
    assert.equal(await focused(), 'dlg-ok');
    // A click where the side bar's tab is lands on the backdrop.
    const tab = await h.page.locator('[data-host="pr"]').boundingBox();
    await h.page.mouse.click(tab.x + tab.width / 2, tab.y + tab.height / 2);
    assert.equal(await answer(), false);
    assert.deepEqual(await behind(), []);
    assert.equal(await h.page.evaluate(() => S.host), 'ae');
  });

  test('a dialog opened over another keeps the keys until it is answered', async () => {
    await open({title: 'First?', message: 'One.', danger: true});
    await h.page.evaluate(() => {
      ask({title: 'Second?', message: 'Two.'}).then((a) => {
        window.second = a;
      });
    });
    assert.equal(await h.page.evaluate(() => document.activeElement.textContent), 'OK');
    // Tab goes round the second dialog's buttons only.
    await h.page.keyboard.press('Tab');
    await h.page.keyboard.press('Tab');
    assert.equal(await h.page.evaluate(() => document.activeElement.closest('.dlg').textContent), 'Second?Two.CancelOK');
    await h.page.keyboard.press('Enter');
    await h.settle();
    assert.deepEqual(await h.page.evaluate(() => [window.second, window.answer, document.activeElement.className,
      document.querySelectorAll('.dlg').length]), [true, undefined, 'dlg-cancel', 1]);
    await h.page.keyboard.press('Enter');
    assert.equal(await answer(), false);
    assert.equal(await h.page.evaluate(() => document.activeElement.id), 'logToggle');
  });

  test('a redraw leaves the dialog open and focus returns to the redrawn control', async () => {
    await open({title: 'Sure?', message: 'Really.', danger: true});
    await h.emit('install-log', 'another line');
    assert.equal(await h.page.locator('.dlg').count(), 1);
    assert.equal(await h.page.evaluate(() => document.activeElement.className), 'dlg-cancel');
    await h.page.click('.dlg-ok');
    assert.equal(await answer(), true);
    assert.equal(await h.page.evaluate(() => document.activeElement.id), 'logToggle');
  });

  test('texts are escaped and keep their line breaks as text', async () => {
    await open({title: '<b id=t>x</b>', message: 'a\n\n<i id=m>b</i>', ok: '<u id=o>', cancel: '&amp;'});
    assert.deepEqual(await h.page.evaluate(() => [
      document.querySelector('.dlg-title').textContent, document.querySelector('.dlg-text').textContent,
      document.querySelector('.dlg-ok').textContent, document.querySelector('.dlg-cancel').textContent,
      document.querySelectorAll('#t, #m, #o').length]), ['<b id=t>x</b>', 'a\n\n<i id=m>b</i>', '<u id=o>', '&amp;', 0]);
    await h.page.keyboard.press('Escape');
  });
});
