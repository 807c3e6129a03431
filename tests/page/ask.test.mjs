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
  // Each case starts from the page's own state: focus on the log toggle.
  await h.page.evaluate(() => {
    document.querySelectorAll('.dlg-wrap').forEach((d) => d.remove());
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
