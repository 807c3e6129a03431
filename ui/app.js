// The manager page. One plain script: it keeps everything it knows in `S`
// and, after every change, rebuilds the markup of #app from it with `draw`.
// The native side is reached only through the shell's bridge object.
'use strict';

// ---------------------------------------------------------------------------
// Bridge, state and constants

// The fonts are asked for before the first draw: a face is otherwise
// fetched only once laid-out text needs it, and the page's text stays
// invisible until its face has come.
if (document.fonts && document.fonts.load) {
  for (const face of ['400 12px Inter', '700 12px Inter']) document.fonts.load(face).catch(() => {});
}

const BRIDGE = window.__KESTROVA__;
const invoke = (name, args) => BRIDGE.core.invoke(name, args);
const listen = (name, handler) => BRIDGE.event.listen(name, handler);

const S = {
  product: null,
  productBusy: false,
  productLog: [],
  productError: '',
  productDone: false,
  showLog: false,
  account: null,
  accountOpen: false,
  installed: [],
  queue: [],
  catalog: null,
  catalogError: '',
  catalogLoading: false,
  jobs: {},
  over: false,
  installing: false,
  done: false,
  notice: '',
  open: {store: true, inst: true},
  host: 'ae',
};

let nextKey = 1;
let clearTimer = null;
// The path lists that arrived during a run, in order; queued when it ends.
let heldPaths = [];

const ENTER_MS = 280;
const LEAVE_MS = 250;
// How long the cards of a finished run stay before they leave.
const CLEAR_MS = 1500;
const MOVE = 'transform .3s cubic-bezier(.2,.8,.2,1)';
const ANIM = {born: new Map(), bars: new Map(), status: new Map(), leaving: new Set()};
let PV = null;

const STORE_HOME = 'https://store.kestrova.com/';
const DOT = ' \u00b7 ';

// Cover addresses that failed to load once; their cards show the logo
// straight away on later redraws instead of flashing an empty box.
const BROKEN = new Set();

function svg(size, stroke, width, body, roundJoins) {
  return '<svg width="' + size + '" height="' + size +
      '" viewBox="0 0 24 24" fill="none" stroke="' + stroke +
      '" stroke-width="' + width + '" stroke-linecap="round"' +
      (roundJoins ? ' stroke-linejoin="round"' : '') +
      ' aria-hidden="true" focusable="false">' + body + '</svg>';
}

const ICON = {
  x: svg(16, 'currentColor', 2, '<path d="M6 6l12 12M18 6L6 18"/>', false),
  chev: svg(14, '#a3a3a3', 2.5, '<path d="M6 9l6 6 6-6"/>', true),
  check: svg(14, 'currentColor', 2.5, '<path d="M5 12l5 5 9-10"/>', true),
  upload: svg(24, '#e6e6e6', 2,
      '<path d="M12 16V4M7 9l5-5 5 5M4 16v3a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-3"/>',
      true),
  user: svg(22, 'currentColor', 1.8,
      '<circle cx="12" cy="8" r="4"/><path d="M4 21c1-4 4-6 8-6s7 2 8 6"/>',
      false),
};

// ---------------------------------------------------------------------------
// Texts and lookups

const ESC = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', '\'': '&#39;'};

// Makes any value safe to place in markup, as text or inside a quoted
// attribute. null and undefined give the empty text.
function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ESC[c]);
}

// The text shown for a failed call. Command rejections are plain texts.
function errText(e) {
  if (e !== null && e !== undefined && e.message !== undefined &&
      e.message !== null && String(e.message) !== '') {
    return String(e.message);
  }
  if (e !== null && e !== undefined && String(e) !== '') return String(e);
  return 'Unknown error';
}

// The first pack of `list` with each id, made again whenever the list is
// another one or has another length: every card looks packs up by id, on
// every redraw.
// On Windows the packs folder ignores letter case: "ABC" and "abc" name one
// pack folder, so the page takes them for one pack (pack ids are ASCII).
const IDS_IGNORE_CASE = /\bWindows\b/.test(navigator.userAgent);

// The form of a pack id under which packs that share a folder are one.
function packKey(id) {
  const text = String(id);
  return IDS_IGNORE_CASE ? text.toLowerCase() : text;
}

function byId(list, cache) {
  if (cache.list !== list || cache.length !== list.length) {
    cache.list = list;
    cache.length = list.length;
    cache.map = new Map();
    for (const p of list) {
      if (p && !cache.map.has(packKey(p.id))) cache.map.set(packKey(p.id), p);
    }
  }
  return cache.map;
}
const STORE_INDEX = {};
const INSTALLED_INDEX = {};

function storePack(id) {
  if (!S.catalog || !Array.isArray(S.catalog.packs)) return null;
  return byId(S.catalog.packs, STORE_INDEX).get(packKey(id)) || null;
}

function installedPack(id) {
  return byId(S.installed, INSTALLED_INDEX).get(packKey(id)) || null;
}

function jobBusy() {
  return Object.values(S.jobs).some((j) => j && j.status === 'running');
}

// ---------------------------------------------------------------------------
// Display formatting

// Rounds half up to the given number of decimals and prints that many.
function roundTo(x, decimals) {
  const f = Math.pow(10, decimals);
  return (Math.round(x * f) / f).toFixed(decimals);
}

function formatSize(bytes) {
  const b = Number(bytes) || 0;
  const mb = b / 1048576;
  if (mb >= 1024) return roundTo(mb / 1024, 1) + ' GB';
  if (mb >= 10) return roundTo(mb, 0) + ' MB';
  if (mb >= 0.1) return roundTo(mb, 1) + ' MB';
  return Math.max(1, Math.round(b / 1024)) + ' KB';
}

// "v2026.10.13 (commit 1a2b3c4)" -> "v2026.10.13".
function shortVersion(v) {
  const s = v === null || v === undefined ? '' : String(v);
  if (!/\)\s*$/.test(s)) return s;
  const open = s.indexOf('(');
  return open < 0 ? s : s.slice(0, open).replace(/\s+$/, '');
}

// The parts of a pack's meta line, in order, each a list of texts: the
// categories (one text each), the preset count, the size and the version.
function metaParts(info) {
  if (!info) return [];
  const parts = [];
  const cats = Array.isArray(info.categories) ? info.categories : [];
  if (cats.length) parts.push(cats.map((c) => (c === null || c === undefined ? '' : String(c))));
  const presets = Number(info.presets) || 0;
  if (presets !== 0) parts.push([presets + (presets === 1 ? ' preset' : ' presets')]);
  const size = Number(info.size) || 0;
  if (size !== 0) parts.push([formatSize(size)]);
  if (info.version) parts.push(['v' + info.version]);
  return parts;
}

function packMeta(info) {
  return metaParts(info).map((texts) => texts.join(', ')).join(DOT);
}

// packMeta as markup, with the same text. Laid out as one run, a
// right-to-left category would take the preset count after it into its own
// run and show it in front of itself. Each part, and each category within
// the first, is isolated in its own direction, so the parts read left to
// right in their order; the categories' part finds its direction by its
// own text alone, without the categories isolated within it, so a list of
// categories in several scripts stays in its order too.
function metaMarkup(info) {
  return metaParts(info).map((texts) => '<bdi>' + (texts.length === 1 ? esc(texts[0]) :
    texts.map((t) => '<bdi>' + esc(t) + '</bdi>').join(', ')) + '</bdi>').join(DOT);
}

function pct(done, total) {
  const t = Number(total) || 0;
  if (t === 0) return 0;
  // done * 100 / total rather than done / total * 100: 29 of 100 is 29,
  // not 28.999... cut down to 28.
  return Math.min(100, Math.trunc((Number(done) || 0) * 100 / t));
}

function baseName(path) {
  const s = path === null || path === undefined ? '' : String(path);
  return s.split(/[\\/]/).pop().replace(/\.kvpack$/i, '');
}

// The 80x45 picture box of a card. The pulse takes its phase from the
// clock so that a redraw in the middle of a beat does not restart it.
function thumb(info, beat) {
  let preview = '';
  if (info) {
    preview = info.preview || '';
    if (!preview) {
      const sp = storePack(info.id);
      preview = (sp && sp.preview) || '';
    }
  }
  let cls = 'th';
  if (beat) cls += ' beat';
  if (preview) cls += ' has-pv';
  let attrs = ' class="' + cls + '"';
  if (beat) attrs += ' style="animation-delay:-' + (Date.now() % 1000) + 'ms"';
  if (preview) {
    attrs += ' data-preview="' + esc(preview) + '" data-name="' +
        esc(info.name) + '"';
  }
  const cover = info && info.cover ? String(info.cover) : '';
  const img = cover && !BROKEN.has(cover) ?
      '<img src="' + esc(cover) + '" alt="">' :
      '<img class="logo" src="logo.png" alt="">';
  return '<div' + attrs + '>' + img + '</div>';
}

// A cover that can't be shown turns into the logo. Error events don't
// bubble, so this listens in the capture phase; the page's policy runs no
// handler written into the markup.
function coverFailed(e) {
  const img = e.target;
  if (!(img instanceof HTMLImageElement) || img.classList.contains('logo')) return;
  if (!img.parentElement || !img.parentElement.classList.contains('th')) return;
  BROKEN.add(img.getAttribute('src'));
  img.classList.add('logo');
  img.src = 'logo.png';
}

// ---------------------------------------------------------------------------
// Confirmation dialog

// The dialogs open now, the latest last. Only the latest takes the keys and
// holds the focus; everything else on the page, the dialogs under it
// included, is inert until it has been answered.
const DIALOGS = [];

function ask(opts) {
  const o = Object.assign({ok: 'OK', cancel: 'Cancel', danger: false}, opts);
  const before = document.activeElement;
  const beforeKey = focusKey(before);
  return new Promise((resolve) => {
    const wrap = document.createElement('div');
    wrap.className = 'dlg-wrap';
    wrap.innerHTML =
        '<div class="dlg" role="alertdialog" aria-modal="true" ' +
        'aria-labelledby="dlgTitle" aria-describedby="dlgText">' +
        '<div class="dlg-title" id="dlgTitle">' + esc(o.title) + '</div>' +
        '<div class="dlg-text" id="dlgText">' + esc(o.message) + '</div>' +
        '<div class="dlg-btns"><button class="dlg-cancel">' + esc(o.cancel) +
        '</button><button class="dlg-ok' + (o.danger ? ' danger' : '') + '">' +
        esc(o.ok) + '</button></div></div>';
    const box = wrap.querySelector('.dlg');
    const okBtn = wrap.querySelector('.dlg-ok');
    const cancelBtn = wrap.querySelector('.dlg-cancel');
    const buttons = [cancelBtn, okBtn];
    const first = o.danger ? cancelBtn : okBtn;
    // The button that had the focus last, which takes it back when
    // something tries to move it out of the dialog.
    let held = first;
    // What this dialog made inert, and gives back when it is answered.
    let madeInert = [];
    let answered = false;
    const latest = () => DIALOGS[DIALOGS.length - 1] === wrap;

    function answer(value) {
      if (answered) return;
      answered = true;
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn, true);
      DIALOGS.splice(DIALOGS.indexOf(wrap), 1);
      wrap.remove();
      for (const el of madeInert) el.inert = false;
      madeInert = [];
      // A redraw while the dialog was open replaces the control that had
      // the focus; its successor in the new markup takes it instead.
      let target = before;
      if (target && !target.isConnected && beforeKey) {
        target = document.querySelector(beforeKey);
      }
      if (target && target.isConnected && typeof target.focus === 'function') {
        target.focus({preventScroll: true});
      }
      resolve(value);
    }

    function onKey(e) {
      if (answered || !latest()) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        answer(false);
      } else if (e.key === 'Enter') {
        e.preventDefault();
        answer(document.activeElement !== cancelBtn);
      } else if (e.key === 'Tab') {
        // Tab and Shift+Tab go round the dialog's buttons and never leave.
        e.preventDefault();
        const at = buttons.indexOf(document.activeElement);
        const step = e.shiftKey ? -1 : 1;
        const next = at < 0 ? (e.shiftKey ? buttons.length - 1 : 0) :
            (at + step + buttons.length) % buttons.length;
        buttons[next].focus();
      }
    }

    function onFocusIn(e) {
      if (answered || !latest()) return;
      if (box.contains(e.target)) {
        if (buttons.includes(e.target)) held = e.target;
        return;
      }
      held.focus();
    }

    document.addEventListener('keydown', onKey, true);
    document.addEventListener('focusin', onFocusIn, true);
    okBtn.addEventListener('click', () => answer(true));
    cancelBtn.addEventListener('click', () => answer(false));
    // A press anywhere but on a button leaves the focus on the button that
    // has it, so that Enter still answers for that button.
    wrap.addEventListener('mousedown', (e) => {
      if (!(e.target instanceof Element) || !buttons.some((b) => b.contains(e.target))) {
        e.preventDefault();
      }
    });
    wrap.addEventListener('click', (e) => {
      if (e.target === wrap) answer(false);
    });
    document.body.appendChild(wrap);
    DIALOGS.push(wrap);
    for (const el of document.body.children) {
      if (el !== wrap && !el.inert) {
        el.inert = true;
        madeInert.push(el);
      }
    }
    first.focus();
  });
}

// ---------------------------------------------------------------------------
// Product card

function productView() {
  const p = S.product;
  if (!p) {
    return {meta: 'Checking\u2026', status: '', color: 'var(--mut)',
      button: '\u2026', enabled: false};
  }
  const version = shortVersion(p.bundledVersion);
  const ae = Array.isArray(p.ae) ? p.ae : [];
  const shortName = (a) => String(a.name).replace(/^Adobe After Effects\s*/, 'AE ');
  const names = ae.map(shortName);
  const meta = [];
  if (p.panelInstalled) {
    meta.push('Installed: ' + (shortVersion(p.installedVersion) || 'version unknown'));
  } else {
    meta.push('Not installed yet');
  }
  if (version) meta.push('Available: ' + version);
  meta.push(names.length ? names.join(', ') : 'After Effects not found');
  const missing = ae.filter((a) => a.plugin !== 'current').map(shortName);
  const view = (status, color, button, enabled) =>
      ({meta, status, color, button, enabled});

  if (S.productBusy) {
    return view(latestLogLine() || 'Installing\u2026', 'var(--bl2)',
        'Installing\u2026', false);
  }
  if (S.productError) {
    return view(S.productError, 'var(--err)', 'Try again',
        !!p.payloadOk && !p.developerCopy);
  }
  if (p.developerCopy) {
    return view('Developer copy (Git): update it with git pull and setup.cmd.',
        'var(--mut)', 'Developer copy', false);
  }
  if (!p.payloadOk) {
    return view('This copy of the manager has no Kestrova release in it. ' +
        'Install it with Kestrova-Setup.exe.', 'var(--warn)', 'Install', false);
  }
  if (!ae.length) {
    return view('Install After Effects first.', 'var(--warn)', 'Install', false);
  }
  if (!p.panelInstalled) {
    return view(joinWords('Kestrova', version, 'is ready to install'),
        'var(--bl2)', 'Install', true);
  }
  const installedVersion = p.installedVersion === undefined ? null : p.installedVersion;
  const bundledVersion = p.bundledVersion === undefined ? null : p.bundledVersion;
  if (installedVersion !== bundledVersion) {
    return view(joinWords('Update', version, 'available'), 'var(--bl2)',
        'Update', true);
  }
  if (missing.length) {
    return view('The plug-in is missing or older in ' + missing.join(', '),
        'var(--bl2)', 'Update', true);
  }
  if (S.productDone) {
    return view('Installed. Start After Effects, then Window > Extensions > Kestrova.',
        'var(--gr)', 'Up to date', false);
  }
  return view('You are on the latest version', 'var(--gr)', 'Up to date', false);
}

// Joins the non-empty words, so a missing version leaves no double space.
function joinWords(...words) {
  return words.filter((w) => w).join(' ');
}

// The installation script's latest meaningful line: what it is doing or
// waiting for right now. Banner rules made of "=" alone are skipped.
function latestLogLine() {
  for (let i = S.productLog.length - 1; i >= 0; i--) {
    const line = String(S.productLog[i]).trim();
    if (line === '' || /^=+$/.test(line)) continue;
    return line.replace(/^==\s*/, '');
  }
  return '';
}

function productCard(v) {
  const meta = Array.isArray(v.meta) ? v.meta.join(DOT) : v.meta;
  let h = '<section><div class="product">' +
      '<div class="product-logo"><img src="logo.png" alt=""></div>' +
      '<div class="product-info"><div class="product-name">Kestrova</div>' +
      '<div class="product-meta">' + esc(meta) + '</div>';
  if (v.status) {
    h += '<div class="product-status" style="color:' + v.color + '">' +
        esc(v.status) + '</div>';
  }
  h += '</div><button class="btn" id="upd"' + (v.enabled ? '' : ' disabled') +
      '>' + esc(v.button) + '</button>';
  if (S.productLog.length) {
    h += '<div class="log-toggle"><button class="link" id="logToggle">' +
        (S.showLog ? 'Hide details' : 'Show details') + '</button></div>';
    if (S.showLog) {
      h += '<pre class="log" id="log">' +
          S.productLog.map(esc).join('\n') + '</pre>';
    }
  }
  return h + '</div></section>';
}

async function refreshProduct() {
  try {
    S.product = await invoke('product_state');
  } catch (e) {
    S.notice = errText(e);
  }
  draw();
}

// Set from the first click until the installation has been started or
// given up, so a second click while ae_running or the dialog is pending
// does nothing.
let productStarting = false;

async function installProduct() {
  if (productStarting || S.productBusy) return;
  productStarting = true;
  let go = false;
  try {
    const running = await invoke('ae_running');
    go = running !== true || await ask({
      danger: true,
      title: 'Close After Effects?',
      message: 'After Effects must be closed to install Kestrova. Save your ' +
          'projects first: unsaved changes may be lost.\n\nIf After Effects ' +
          'asks whether to save a project, answer it there. Windows then asks ' +
          'for administrator rights for the plug-in.',
      ok: 'Close and install',
      cancel: 'Cancel',
    });
  } catch (e) {
    go = false;  // ae_running failed: the click has no effect.
  }
  if (!go) {
    productStarting = false;
    return;
  }
  S.productBusy = true;
  productStarting = false;
  S.productError = '';
  S.productDone = false;
  S.productLog = [];
  draw();
  try {
    await invoke('install_product');
    S.productDone = true;
  } catch (e) {
    S.productError = errText(e);
    S.showLog = true;
  }
  S.productBusy = false;
  await refreshProduct();
}

// ---------------------------------------------------------------------------
// Pack queue, drop zone and installed list

function addPaths(paths) {
  if (S.installing) {
    // A file opened during a run waits for its end rather than being lost.
    heldPaths.push(paths);
    return;
  }
  const list = Array.isArray(paths) ? paths.map((p) => String(p)) : [];
  S.host = 'ae';
  if (S.done) clearFinished();
  const isPack = (p) => /\.kvpack$/i.test(p);
  // A path named twice in one list is queued once.
  const fresh = [...new Set(list)].filter(
      (p) => isPack(p) && !S.queue.some((q) => q.path === p));
  S.notice = list.length && !list.some(isPack) ?
      'Only .kvpack pack files can be added.' : '';
  for (const path of fresh) {
    const item = {key: 'k' + nextKey++, path, name: baseName(path), info: null,
      error: '', status: 'checking', done: 0, total: 0, replaced: null};
    S.queue.push(item);
    invoke('inspect_pack', {path}).then((info) => {
      item.info = info;
      item.name = info.name;
      item.status = 'queued';
    }, (e) => {
      item.error = errText(e);
      item.status = 'failed';
    }).then(() => {
      draw();
      autoInstall();
    });
  }
  draw();
}

async function browse() {
  let paths;
  try {
    paths = await invoke('pick_packs');
  } catch (e) {
    S.notice = errText(e);
    draw();
    return;
  }
  addPaths(paths || []);
}

function setOver(over) {
  if (S.over === over || S.installing) return;
  S.over = over;
  const zone = document.getElementById('zone');
  if (!zone) {
    draw();
    return;
  }
  zone.classList.toggle('over', over);
  const title = zone.querySelector('.zone-title');
  if (title) title.textContent = over ? 'Release to add' : 'Drag packs here';
}

function autoInstall() {
  if (S.installing || S.queue.some((q) => q.status === 'checking')) return;
  if (S.queue.some((q) => q.status === 'queued')) installQueue();
}

// One run over the files that are queued when it starts, one at a time. A
// file whose install fails turns red and the run goes on with the next one.
async function installQueue() {
  const run = S.queue.filter((q) => q.status === 'queued');
  if (!run.length) return;
  S.installing = true;
  S.notice = '';
  draw();
  for (const item of run) {
    // Taken out of the queue while waiting for its turn: the user no
    // longer wants it installed.
    if (!S.queue.includes(item)) continue;
    item.status = 'installing';
    item.done = 0;
    item.total = Number(item.info && item.info.size) || 0;
    draw();
    try {
      const result = await invoke('install_pack', {path: item.path, key: item.key});
      const pack = result && result.pack ? result.pack : item.info;
      item.status = 'installed';
      item.info = pack;
      item.replaced = result && result.replaced !== undefined ? result.replaced : null;
      item.done = item.total = Math.max(1, Number(pack && pack.size) || 0);
    } catch (e) {
      item.status = 'failed';
      item.error = errText(e);
    }
    draw();
  }
  S.installing = false;
  // Before the run counts as done, so that they don't clear its cards.
  const held = heldPaths;
  heldPaths = [];
  for (const paths of held) addPaths(paths);
  S.done = true;
  await refreshPacks();
  if (clearTimer !== null) clearTimeout(clearTimer);
  clearTimer = setTimeout(clearInstalled, CLEAR_MS);
  autoInstall();
}

// The clear timer: the cards installed by now play their leave animation
// in place and are then taken out of the queue. Failed cards stay.
function clearInstalled() {
  clearTimer = null;
  const leaving = S.queue.filter((q) => q.status === 'installed');
  for (const q of leaving) ANIM.leaving.add('q:' + q.key);
  draw();
  setTimeout(() => {
    S.queue = S.queue.filter((q) => !leaving.includes(q));
    for (const q of leaving) ANIM.leaving.delete('q:' + q.key);
    if (!S.queue.some((q) => q.status === 'queued' || q.status === 'checking')) {
      S.done = false;
    }
    draw();
  }, LEAVE_MS);
}

function clearFinished() {
  S.queue = S.queue.filter((q) => q.status === 'queued' || q.status === 'checking');
  S.done = false;
}

// Taking a card out may leave the queue with nothing left to wait for (the
// card was the one still being checked): the files queued behind it are
// installed then.
function removeQueued(key) {
  S.queue = S.queue.filter((q) => q.key !== key);
  if (!S.queue.length) S.done = false;
  draw();
  autoInstall();
}

async function refreshPacks() {
  try {
    S.installed = await invoke('list_packs');
  } catch (e) {
    S.notice = errText(e);
  }
  draw();
}

// Whether an installed pack can be deleted now: not during a queue run and
// not while its own store job runs.
function canDelete(id) {
  const job = S.jobs[id];
  return !S.installing && !(job && job.status === 'running');
}

async function deletePack(id) {
  const pack = installedPack(id);
  if (!pack || !canDelete(id)) return;
  const yes = await ask({
    danger: true,
    title: 'Delete pack?',
    message: 'Delete "' + pack.name + '"? Its presets disappear from the ' +
        'Kestrova panel. You can install it again later.',
    ok: 'Delete',
  });
  // A run or a download of this pack may have started while the question
  // was open; the pack is not deleted under it.
  if (!yes || !canDelete(id)) return;
  try {
    await invoke('delete_pack', {id});
  } catch (e) {
    S.notice = errText(e);
  }
  await refreshPacks();
}

function queueStatus(q) {
  switch (q.status) {
    case 'checking': return 'Checking\u2026';
    case 'failed': return q.error;
    case 'installing': return 'Installing\u2026 ' + Math.min(99, pct(q.done, q.total)) + '%';
    case 'installed': {
      if (q.replaced === null || q.replaced === undefined) return 'Installed';
      const version = q.info ? q.info.version : '';
      if (q.replaced !== '' && q.replaced !== version) return 'Updated from v' + q.replaced;
      return 'Reinstalled';
    }
    default: {
      const have = q.info ? installedPack(q.info.id) : null;
      if (!have) return 'Queued';
      if (have.version && have.version !== q.info.version) return 'Replaces v' + have.version;
      return 'Replaces the installed copy';
    }
  }
}

// The width of a queue card's bar, in percent: full once installed, and
// not held at 99 as its text is.
function queueBar(q) {
  return q.status === 'installed' ? 100 : pct(q.done, q.total);
}

function queueCard(q) {
  const failed = q.status === 'failed';
  const installed = q.status === 'installed';
  let stCls = 'st';
  if (failed) stCls += ' err';
  if (q.status === 'installing') stCls += ' run';
  const stStyle = installed ? ' style="color:var(--gr);font-weight:600"' : '';
  let h = '<div class="card' + (failed ? ' bad' : '') + '" data-k="q:' + esc(q.key) + '">' +
      thumb(q.info, q.status === 'installing') +
      '<div class="ci"><div class="row"><div class="nm">' + esc(q.name) + '</div>' +
      '<div class="' + stCls + '"' + stStyle + '>' + esc(queueStatus(q)) + '</div></div>';
  if (!failed) {
    h += '<div class="bar"><i style="width:' + queueBar(q) + '%' +
        (installed ? ';background:var(--gr)' : '') + '"></i></div>';
  }
  // A failed card keeps its line too: two failed files of one name are
  // told apart by their paths.
  h += '<div class="meta">' + (q.info ? metaMarkup(q.info) : esc(q.path)) + '</div>';
  const removable = q.status !== 'installing' && !installed;
  h += '</div><button class="x" data-rm="' + esc(q.key) +
      '" aria-label="Remove from queue" style="display:' +
      (removable ? 'flex' : 'none') + '">' + ICON.x + '</button></div>';
  return h;
}

function installedCard(p) {
  const sp = storePack(p.id);
  const job = S.jobs[p.id];
  const running = !!job && job.status === 'running';
  let right;
  const state = sp ? storeState(sp) : 'installed';
  if (state === 'update') {
    right = '<button class="small" data-store="' + esc(p.id) + '">Update to v' +
        esc(sp.version) + '</button>';
  } else if (state === 'running') {
    right = '<div class="st run">' + jobStatus(job) + '</div>';
  } else {
    right = '<div class="ok">' + ICON.check + 'Installed</div>';
  }
  return '<div class="card" data-k="i:' + esc(p.id) + '">' +
      thumb(p.cover ? p : (sp || p), running) +
      '<div class="ci" style="gap:3px"><div class="nm">' + esc(p.name) + '</div>' +
      '<div class="meta">' + metaMarkup(p) + '</div></div>' + right +
      '<button class="x" data-del="' + esc(p.id) + '" aria-label="Delete pack"' +
      (S.installing || running ? ' disabled' : '') + '>' + ICON.x + '</button></div>';
}

function zoneView() {
  return '<div class="zone' + (S.over ? ' over' : '') + '" id="zone" role="button" ' +
      'tabindex="0" aria-label="Add packs: drag .kvpack files here or click to choose them"' +
      (S.installing ? ' aria-disabled="true"' : '') + '>' +
      '<div class="zone-icon">' + ICON.upload + '</div>' +
      '<div class="zone-text"><div class="zone-title">' +
      (S.over ? 'Release to add' : 'Drag packs here') + '</div>' +
      '<div class="zone-sub">Pack files: .kvpack</div></div>' +
      '<button class="browse" tabindex="-1"' + (S.installing ? ' disabled' : '') +
      '>Upload</button></div>';
}

// The values a store job shows on its cards.
function jobValues(job) {
  return job ? [job.status, job.phase, job.done, job.total, job.error] : [];
}

// The card pieces (see draw) of a queue item and of an installed pack: each
// with the values its card shows. A queue item is changed in place, so its
// own fields are taken one by one.
function queuePiece(q) {
  const info = q.info;
  const id = info ? info.id : null;
  return {k: 'q:' + q.key, dk: 'q:' + q.key, make: () => queueCard(q),
    in: [q.key, q.path, q.name, info, q.error, q.status, q.done, q.total, q.replaced,
      info ? storePack(id) : null, info ? installedPack(id) : null]};
}

function installedPiece(p, i) {
  const key = 'i:' + p.id;
  return {k: installedPack(p.id) === p ? key : key + '\n' + i, dk: key,
    make: () => installedCard(p),
    in: [p, installedPack(p.id), storePack(p.id), S.installing].concat(jobValues(S.jobs[p.id]))};
}

function installedSection(shared) {
  const count = shared.updates.length;
  const tag = count ?
      '<span class="tag">' + count + (count === 1 ? ' update' : ' updates') + '</span>' : '';
  const cards = S.queue.map(queuePiece);
  S.installed.forEach((p, i) => {
    if (!shared.queued.has(packKey(p.id))) cards.push(installedPiece(p, i));
  });
  if (!S.installed.length && !S.queue.length) {
    cards.push({k: 'e:inst', dk: 'e:inst', h: '<div class="empty" data-k="e:inst">No packs ' +
        'installed yet. Drop one above or download a new one.</div>'});
  }
  return [
    {k: 'h:inst', dk: 'h:inst', h: '<div data-k="h:inst">' +
        toggle('inst', 'Installed packs' + DOT + S.installed.length + tag) + '</div>'},
    {k: 'b:inst', o: '<div class="body"' + (S.open.inst ? '' : ' style="display:none"') + '>',
      c: cards},
  ];
}

// ---------------------------------------------------------------------------
// Store sections and store jobs

async function refreshCatalog() {
  S.catalogLoading = true;
  draw();
  try {
    S.catalog = await invoke('store_catalog');
    S.catalogError = '';
  } catch (e) {
    S.catalog = null;
    S.catalogError = errText(e);
  }
  S.catalogLoading = false;
  draw();
}

function isNewer(a, b) {
  const nums = (v) => (v === null || v === undefined ? '' : String(v))
      .split(/[.-]/).map((piece) => {
        const m = /^\s*(\d+)/.exec(piece);
        return m ? Number(m[1]) : 0;
      });
  const x = nums(a);
  const y = nums(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const l = x[i] || 0;
    const r = y[i] || 0;
    if (l !== r) return r > l;
  }
  return false;
}

function storeState(pack) {
  const job = S.jobs[pack.id];
  if (job && job.status === 'running') return 'running';
  const have = installedPack(pack.id);
  if (have && pack.download && isNewer(have.version, pack.version)) return 'update';
  if (have) return 'installed';
  return pack.download ? 'install' : 'buy';
}

// Starts a store download; one job per pack id at a time.
async function installFromStore(id) {
  const pack = storePack(id);
  if (!pack || !pack.download) return;
  const job = S.jobs[id];
  if (job && job.status === 'running') return;
  S.jobs[id] = {
    status: 'running',
    phase: 'download',
    done: 0,
    total: Number(pack.download.size) || Number(pack.size) || 0,
    error: '',
  };
  draw();
  try {
    await invoke('install_store_pack', {id, download: pack.download, key: 'store:' + id});
    S.jobs[id] = {status: 'done'};
  } catch (e) {
    S.jobs[id] = {status: 'failed', error: errText(e)};
  }
  await refreshPacks();
}

function storeButton(pack) {
  const state = storeState(pack);
  if (state === 'install') {
    return (pack.free ? '<span class="tag">Free</span>' : '') +
        '<button class="small" data-store="' + esc(pack.id) + '">Download</button>';
  }
  if (state === 'buy') {
    return (pack.price ? '<span class="price">' + esc(pack.price) + '</span>' : '') +
        '<button class="small" data-buy="' + esc(pack.id) + '" title="' +
        esc(pack.storeUrl || '') + '">Download</button>';
  }
  return '';
}

// The progress of a running store job, on its card in "New pack" or on
// the installed card it updates.
function jobStatus(job) {
  return (job.phase === 'download' ? 'Downloading\u2026 ' : 'Installing\u2026 ') +
      pct(job.done, job.total) + '%';
}

function storeLine(pack) {
  const job = S.jobs[pack.id];
  if (job && job.status === 'running') {
    return '<div class="row"><div class="meta">' + metaMarkup(pack) + '</div>' +
        '<div class="st" style="color:var(--bl2)">' + jobStatus(job) +
        '</div></div><div class="bar"><i style="width:' + pct(job.done, job.total) +
        '%"></i></div>';
  }
  if (job && job.status === 'failed') {
    return '<div class="meta err">' + esc(job.error) + '</div>';
  }
  // The description, too, takes its own direction: a right-to-left one
  // ends at its left, still on the left of the line.
  return '<div class="meta">' + metaMarkup(pack) + '</div>' +
      (pack.description ? '<div class="meta"><bdi>' + esc(pack.description) + '</bdi></div>' : '');
}

function storeCard(pack) {
  const job = S.jobs[pack.id];
  return '<div class="card" data-k="s:' + esc(pack.id) + '">' +
      thumb(pack, !!job && job.status === 'running') +
      '<div class="ci" style="gap:4px"><div class="nm tagged"><span class="nm-text">' +
      esc(pack.name) + '</span><span class="tag">New</span></div>' + storeLine(pack) + '</div>' +
      '<div class="store-right">' + storeButton(pack) + '</div></div>';
}

// What the store section shows depends only on the catalog, the installed
// packs and the store jobs: while none of them has changed, the same new
// packs, updates and card pieces serve every redraw, however large the
// store is.
let STORE_MEMO = null;

function storeValues() {
  const packs = S.catalog && Array.isArray(S.catalog.packs) ? S.catalog.packs : [];
  const jobs = [];
  for (const id of Object.keys(S.jobs)) jobs.push(id, ...jobValues(S.jobs[id]));
  const m = STORE_MEMO;
  if (m && m.packs === packs && m.packCount === packs.length && m.installed === S.installed &&
      m.installedCount === S.installed.length && same(m.jobs, jobs)) {
    return m;
  }
  const fresh = packs.filter((p) => !installedPack(p.id));
  STORE_MEMO = {packs, packCount: packs.length, installed: S.installed,
    installedCount: S.installed.length, jobs, fresh,
    updates: packs.filter((p) => storeState(p) === 'update'), cards: null};
  return STORE_MEMO;
}

// The card piece (see draw) of a pack in "New pack". A pack the catalog
// lists twice has a card for each, the later ones keyed by their place.
function storePiece(pack, i) {
  const key = 's:' + pack.id;
  const first = storePack(pack.id);
  return {k: first === pack ? key : key + '\n' + i, dk: key, make: () => storeCard(pack),
    in: [pack, first].concat(jobValues(S.jobs[pack.id]))};
}

function storeSection(shared) {
  const title = shared.fresh.length > 1 ? 'New packs' : 'New pack';
  let cards;
  if (!S.catalog || shared.fresh.length <= STORE_WINDOW_MIN) STORE_WIN.active = false;
  if (S.catalog && shared.fresh.length) {
    cards = shared.store.cards ??= shared.fresh.map(storePiece);
    if (cards.length > STORE_WINDOW_MIN) cards = storeWindow(cards, shared.fresh);
  } else if (S.catalog) {
    cards = [{k: 'e:store', dk: 'e:store', h: '<div class="empty" data-k="e:store">' +
        (shared.storePacks.length ? 'You have every new pack. Nice!' :
                                    'No new packs right now.') + '</div>'}];
  } else {
    cards = [{k: 'note:store', h: '<div class="empty">' +
        (S.catalogLoading ? 'Loading the store\u2026' :
                            esc(S.catalogError || 'The store is not loaded.')) + '</div>'}];
  }
  return [
    {k: 'h:store', dk: 'h:store', h: '<div class="tg-row" data-k="h:store">' + toggle('store', title) +
        '<button class="link" id="reloadStore">' +
        (S.catalogLoading ? 'Loading\u2026' : 'Refresh') + '</button></div>'},
    {k: 'b:store', o: '<div class="body"' + (S.open.store ? '' : ' style="display:none"') + '>',
      c: cards},
  ];
}

// ---------------------------------------------------------------------------
// Store window
//
// Every card on the page is laid out, and in WebKit painted, on every
// frame, so a store of thousands of new packs would make each frame and
// each redraw as slow as the store is big. Above STORE_WINDOW_MIN new packs
// "New pack" holds only the cards in and near the scrolling area's view,
// in catalog order; a spacer above them and one below stand for the others
// at the height their cards would have, so the scroll bar, the cards' places
// and the installed list under the store stay where the whole list puts
// them. A scroll that brings the view within half a screen of the window's
// edge moves the window (see onStoreScroll).
const STORE_WINDOW_MIN = 200;

// The window of the last redraw: its first card and the one after its last,
// the card heights measured so far by piece key ({shape, h}), the height of
// each card shape seen (cards with the same lines are the same height:
// every line but an error keeps to one line), and the keys of the store's
// cards left out of it, which are not gone from the store.
const STORE_WIN = {active: false, from: 0, to: 0, count: 0, heights: new Map(),
  shapes: new Map(), out: new Set(), pieces: null, shown: null, above: 0, below: 0,
  moved: false, version: 0};
// A card's height before any card of its shape has been measured.
const STORE_CARD_GUESS = 64;

// What decides a store card's height.
function cardShape(pack) {
  const job = S.jobs[pack.id];
  if (job && job.status === 'running') return 'run';
  if (job && job.status === 'failed') return 'err';
  return pack.description ? 'two' : 'one';
}

function cardHeight(piece, pack) {
  const shape = cardShape(pack);
  const seen = STORE_WIN.heights.get(piece.k);
  if (seen && seen.shape === shape) return seen.h;
  return STORE_WIN.shapes.get(shape) ?? STORE_CARD_GUESS;
}

// The body of "New pack" on the page, or null.
function storeBody() {
  const header = document.querySelector('#app [data-k="h:store"]');
  return header && header.nextElementSibling;
}

// The store body of the last redraw and the scrolling area, or null while
// they are not laid out.
function storeLayout() {
  const body = storeBody();
  const scroll = document.querySelector('#app .scroll');
  if (!body || !scroll || body.style.display === 'none' || !body.firstElementChild) return null;
  const box = scroll.getBoundingClientRect();
  const top = body.firstElementChild.getBoundingClientRect().top - box.top + scroll.scrollTop;
  const gap = parseFloat(getComputedStyle(body).rowGap) || 0;
  return {top, gap, view: scroll.clientHeight, scrollTop: scroll.scrollTop};
}

// The top of each card in the list and, last, its end; kept while the
// cards, the gap and the heights measured stay the same, so that a redraw
// of a large store does not add up every card again.
let TOPS = null;

function cardTops(pieces, packs, gap) {
  const t = TOPS;
  if (t && t.pieces === pieces && t.gap === gap && t.version === STORE_WIN.version) return t.tops;
  const n = pieces.length;
  const tops = new Float64Array(n + 1);
  let y = 0;
  for (let i = 0; i < n; i++) {
    tops[i] = y;
    y += cardHeight(pieces[i], packs[i]) + gap;
  }
  tops[n] = y;
  TOPS = {pieces, gap, version: STORE_WIN.version, tops};
  return tops;
}

// The cards [from, to) to draw of `pieces`, the new packs `packs`, with the
// tops of each card in the list (tops[i], and tops[n] its end).
function windowFor(pieces, packs, layout) {
  const n = pieces.length;
  const gap = layout ? layout.gap : 8;
  const tops = cardTops(pieces, packs, gap);
  const view = layout ? layout.view : window.innerHeight;
  // The view in the list's own coordinates.
  const lo = layout ? layout.scrollTop - layout.top : 0;
  const hi = lo + view;
  const w = STORE_WIN;
  // The last window stays while it covers the view and half a screen more,
  // and while the section is folded.
  const kept = w.active && w.count === n && w.to <= n && w.from < w.to;
  if (kept && (!layout || ((w.from === 0 || tops[w.from] <= lo - view / 2) &&
      (w.to === n || tops[w.to] - gap >= hi + view / 2)))) {
    return {from: w.from, to: w.to, tops, gap};
  }
  let from = 0;
  while (from < n - 1 && tops[from + 1] - gap < lo - view) from++;
  let to = from + 1;
  while (to < n && tops[to] <= hi + view) to++;
  return {from, to, tops, gap};
}

function spacer(key, height) {
  return {k: key, h: '<div class="spacer" aria-hidden="true" style="height:' +
      Math.max(0, height) + 'px"></div>'};
}

// The pieces of a windowed "New pack" body. The same pieces as last time
// while nothing they show has changed, so that the redraw passes them by.
function storeWindow(pieces, packs) {
  const {from, to, tops, gap} = windowFor(pieces, packs, storeLayout());
  const n = pieces.length;
  const above = from > 0 ? Math.round((tops[from] - gap) * 100) / 100 : 0;
  const below = to < n ? Math.round((tops[n] - tops[to] - gap) * 100) / 100 : 0;
  const w = STORE_WIN;
  const same = w.active && w.pieces === pieces && w.from === from && w.to === to &&
      w.above === above && w.below === below;
  w.active = true;
  if (same) return w.shown;
  if (w.pieces !== pieces || w.from !== from || w.to !== to) {
    w.out = new Set();
    for (let i = 0; i < n; i++) {
      if (i === from) i = to;
      if (i < n && pieces[i].dk) w.out.add(pieces[i].dk);
    }
  }
  Object.assign(w, {pieces, from, to, count: n, above, below, moved: true});
  const shown = pieces.slice(from, to);
  // Each spacer takes the place of its cards and of the gaps between them;
  // the gap beside it is the body's own.
  if (from > 0) shown.unshift(spacer('w:above', above));
  if (to < n) shown.push(spacer('w:below', below));
  w.shown = shown;
  return shown;
}

// Measures the store cards on the page after a redraw. Answers whether
// a height the window was placed by has changed (or it was placed without
// a layout), so that the redraw places it again.
function measureStoreCards() {
  const w = STORE_WIN;
  if (!w.active) return false;
  const layout = storeLayout();
  if (!layout) return false;
  const fresh = STORE_MEMO ? STORE_MEMO.fresh : [];
  let changed = false;
  for (const el of storeBody().children) {
    const entry = el._kvEntry;
    if (!entry || !entry.dk) continue;
    const pack = storePack(entry.dk.slice(2));
    if (!pack) continue;
    const h = parseFloat(getComputedStyle(el).height);
    if (!(h > 0)) continue;
    const shape = cardShape(pack);
    const seen = w.heights.get(entry.k);
    if (!seen || seen.shape !== shape || seen.h !== h) {
      w.heights.set(entry.k, {shape, h});
      changed = true;
    }
    if (w.shapes.get(shape) !== h) {
      w.shapes.set(shape, h);
      changed = true;
    }
  }
  if (w.heights.size > 2 * fresh.length + 1000) {
    w.heights.clear();
    changed = true;
  }
  if (changed) w.version++;
  // A window placed while the section was folded or not yet laid out.
  if (!changed && STORE_MEMO && STORE_MEMO.cards) {
    const {from, to} = windowFor(STORE_MEMO.cards, fresh, layout);
    changed = from !== w.from || to !== w.to;
  }
  return changed;
}

// The first store card in view, from the snapshot of the cards in view
// (see snapshotCards), and its place in the scrolling area: when the window
// moves, that card stays where it is on the screen even if a card above it
// turns out taller or shorter than the spacer said.
function storeAnchor(scroll, snap) {
  if (!STORE_WIN.active || !scroll || !scroll.isConnected) return null;
  const top = scroll.getBoundingClientRect().top;
  let best = null;
  for (const [key, s] of snap) {
    if (key.startsWith('s:') && s.top + s.height > top && (!best || s.top < best.top)) best = s;
  }
  return best && {el: best.el, top: best.el.offsetTop};
}

// A scroll or a resize that leaves the view near the edge of the window
// redraws, once a frame at most.
let storeScrollFrame = 0;

function onStoreScroll(e) {
  if (!STORE_WIN.active || storeScrollFrame) return;
  if (e && e.type === 'scroll' && !(e.target instanceof Element && e.target.matches('#app .scroll'))) {
    return;
  }
  storeScrollFrame = requestAnimationFrame(() => {
    storeScrollFrame = 0;
    if (!STORE_WIN.active || !STORE_MEMO || !STORE_MEMO.cards) return;
    const {from, to} = windowFor(STORE_MEMO.cards, STORE_MEMO.fresh, storeLayout());
    if (from !== STORE_WIN.from || to !== STORE_WIN.to) draw();
  });
}

// ---------------------------------------------------------------------------
// Side bar, account menu and preview

async function refreshAccount() {
  try {
    S.account = await invoke('account_info');
  } catch (e) {
    S.account = null;
  }
  draw();
}

function signedIn() {
  return !!S.account && S.account.signedIn === true;
}

function accountLabel() {
  if (!signedIn()) return 'Not signed in';
  return S.account.email || S.account.name || 'Signed in';
}

function initials(account) {
  const source = String((account && (account.name || account.email)) || '');
  const pieces = source.replace(/@.*$/s, '').split(/[\s._-]+/).filter((p) => p);
  return pieces.slice(0, 2).map((p) => Array.from(p)[0].toUpperCase()).join('');
}

function accountMenu() {
  if (!S.accountOpen) return '';
  let h = '<div class="acc-menu">';
  if (signedIn()) {
    const a = S.account;
    h += '<div class="acc-name">' + esc(a.name || 'Kestrova user') + '</div>' +
        (a.email ? '<div class="acc-line">' + esc(a.email) + '</div>' : '') +
        '<div class="acc-line">License ' + esc(a.keyHint) + '</div>' +
        '<div class="acc-note">The manager uses the license activated in the ' +
        'Kestrova panel.</div>';
  } else {
    h += '<div class="acc-name">Not signed in</div>' +
        '<div class="acc-note">Activate your license in the Kestrova panel ' +
        '(Window &gt; Extensions &gt; Kestrova). The manager then shows the ' +
        'packs it owns.</div>';
  }
  const url = (S.catalog && S.catalog.storeUrl) || STORE_HOME;
  return h + '<button class="link" data-url="' + esc(url) +
      '">Open the Kestrova store</button></div>';
}

function sideBar(shared) {
  const ini = signedIn() ? initials(S.account) : '';
  const label = accountLabel();
  return '<div class="side"><div class="lbl">Host app</div>' +
      '<button class="tab' + (S.host === 'ae' ? ' on' : '') + '" data-host="ae">' +
      '<span class="bd">Ae</span><span class="t">After Effects</span>' +
      '<span class="n"><b>' + S.installed.length + '</b>' +
      (S.catalog ? '/' + shared.total : '') + '</span></button>' +
      '<button class="tab' + (S.host === 'pr' ? ' on' : '') + '" data-host="pr">' +
      '<span class="bd">Pr</span><span class="t">Premiere Pro</span>' +
      '<span class="soon">Soon</span></button>' +
      '<div class="side-links"><button class="link" id="openFolder">Open packs folder' +
      '</button></div><div class="side-foot"><button class="acc-btn" id="account" ' +
      'aria-label="Account" title="' + esc(label) + '"><span class="account' +
      (ini ? ' on' : '') + '">' + (ini ? esc(ini) : ICON.user) + '</span>' +
      '<span class="acc-mail">' + esc(label) + '</span></button>' +
      accountMenu() + '</div></div>';
}

function soonView() {
  return '<div class="soon-view"><div class="soon-badge">Pr</div>' +
      '<div class="soon-title">Premiere Pro is coming soon</div>' +
      '<div class="soon-text">Kestrova for Adobe Premiere Pro is on its way. ' +
      'Until then, packs install for After Effects.</div>' +
      '<button class="small ghost" data-host="ae">Back to After Effects</button></div>';
}

// The preview player: one overlay made on first use and kept, outside the
// markup that draw rewrites.
function openPreview(url, name) {
  if (!PV) {
    const wrap = document.createElement('div');
    wrap.className = 'pv-wrap';
    wrap.innerHTML =
        '<div class="pv" role="dialog" aria-modal="true"><div class="pv-head">' +
        '<div class="pv-name"></div><button class="x pv-close" aria-label="Close">' +
        ICON.x + '</button></div><video muted loop autoplay playsinline controls ' +
        'disablepictureinpicture controlslist="nodownload noplaybackrate ' +
        'noremoteplayback"></video></div>';
    wrap.addEventListener('click', (e) => {
      if (e.target === wrap || (e.target instanceof Element && e.target.closest('.pv-close'))) {
        closePreview();
      }
    });
    document.body.appendChild(wrap);
    PV = {wrap, video: wrap.querySelector('video'), name: wrap.querySelector('.pv-name')};
  }
  const video = PV.video;
  const src = String(url);
  if (video.getAttribute('src') !== src) video.src = src;
  video.muted = true;
  PV.name.textContent = name === null || name === undefined ? '' : String(name);
  video.currentTime = 0;
  const playing = video.play();
  if (playing && typeof playing.catch === 'function') playing.catch(() => {});
  void PV.wrap.offsetWidth;
  PV.wrap.classList.add('on');
  document.addEventListener('keydown', previewKey, true);
}

function closePreview() {
  if (!PV || !PV.wrap.classList.contains('on')) return;
  PV.wrap.classList.remove('on');
  PV.video.pause();
  document.removeEventListener('keydown', previewKey, true);
}

function previewKey(e) {
  if (e.key === 'Escape') {
    e.preventDefault();
    closePreview();
  }
}

function previewClick(e) {
  const el = e.target instanceof Element ? e.target.closest('.th[data-preview]') : null;
  if (el) openPreview(el.getAttribute('data-preview'), el.getAttribute('data-name'));
}

function accountClick(e) {
  if (!S.accountOpen) return;
  if (e.target instanceof Element && e.target.closest('.acc-menu')) return;
  S.accountOpen = false;
  draw();
}

// ---------------------------------------------------------------------------
// Card animation
//
// Each redraw keeps what has not changed and makes anew only what has, so a
// kept element's animations run on by themselves; a made one takes them up
// where they were from the memory below, keyed by each element's data-k:
// when it was born, what its bar and status looked like, and which cards are
// leaving. From that and the boxes of the cards in view just before the
// redraw, new elements fade in (carrying on across redraws with a negative
// delay), vanished ones fade out where they stood, moved ones slide or
// cross-fade, bars glide and a status fades in only when its wording
// changes. Only the cards in and near the scrolling area's view are
// measured: an animation elsewhere would not be seen, and measuring every
// card of a large store would make each redraw as slow as the store is big.

const QUIET_MS = 800;
const SLIDE_MS = 320;

// When each leaving card started to leave, so that a redraw in the middle of
// its leave animation carries it on instead of starting it again.
const LEAVE_AT = new Map();

// The bars set gliding, by key, and when their glide ends; the status texts
// fading in; the elements fading in. Kept so that none of them has to be
// searched for on a redraw.
const GLIDE_MS = 300;
const GLIDES = new Map();
const FADES = new Map();
const ENTERING = new Set();

// The keyed elements on the page, by key (the first one of a key shown
// twice), and the leaving clones of the last animated redraw.
const KEYED = new Map();
const GHOSTS = new Set();

// Calls visit (entry, box) for the entries of `entries` (children of one
// parent, in document order) whose boxes reach into lo..hi (page
// coordinates of the view), and for theirs in turn. Cards stand one under
// the other, so a long list is searched for the first one in view and then
// walked only while they are in it.
function visitView(entries, lo, hi, visit) {
  if (!entries || !entries.length) return;
  let i = 0;
  if (entries.length > 8) {
    let end = entries.length;
    while (i < end) {
      const mid = (i + end) >> 1;
      if (entries[mid].el.getBoundingClientRect().bottom < lo) i = mid + 1;
      else end = mid;
    }
  }
  for (; i < entries.length; i++) {
    const entry = entries[i];
    const box = entry.el.getBoundingClientRect();
    if (box.top > hi) break;
    if (box.bottom < lo) continue;
    visit(entry, box);
    if (entry.el._kvKids && entry.el.style.display !== 'none') {
      visitView(entry.el._kvKids, lo, hi, visit);
    }
  }
}

// The view of the scrolling area, with a screen's height to spare above
// and below (what a slide or fade can bring into view), or null.
function viewOf(scroll) {
  if (!scroll || !scroll.isConnected) return null;
  const box = scroll.getBoundingClientRect();
  return {lo: box.top - box.height, hi: box.bottom + box.height};
}

// Where the keyed elements in and near the view stand, by key, each with
// its box; the box includes any transform in progress, so a slide cut short
// by a redraw goes on from where it was. Taken before the page changes.
function snapshotCards(scroll) {
  const now = performance.now();
  const snap = new Map();
  const view = viewOf(scroll);
  if (view) {
    visitView(scroll._kvKids, view.lo, view.hi, (entry, r) => {
      if (!entry.dk || snap.has(entry.dk)) return;
      snap.set(entry.dk, {el: entry.el, top: r.top, left: r.left, width: r.width,
        height: r.height, bar: null});
    });
  }
  // A bar still gliding: where it is now, so the new bar goes on from
  // there instead of jumping to its end.
  for (const [key, glide] of GLIDES) {
    const s = snap.get(key);
    if (!s || !glide.bar.isConnected || glide.until <= now) continue;
    const cs = getComputedStyle(glide.bar);
    s.bar = {width: cs.width, background: cs.backgroundColor};
  }
  return snap;
}

// An element kept from an earlier redraw: its animations run on by
// themselves. Only what has ended is cleared, so that a slide is not held
// back by the end state of an entry, and a leave is started once.
function settleKept(el, key, age, now) {
  if (ANIM.leaving.has(key)) {
    if (!el.classList.contains('leave')) {
      LEAVE_AT.set(key, now);
      el.classList.add('leave');
      el.style.animationDelay = '';
    }
  } else if (age >= ENTER_MS && el.classList.contains('enter')) {
    el.classList.remove('enter');
    el.style.animationDelay = '';
    ENTERING.delete(el);
  }
  const faded = FADES.get(key);
  if (faded && now - faded.at >= ENTER_MS) {
    faded.st.classList.remove('st-in');
    faded.st.style.animationDelay = '';
    FADES.delete(key);
  }
}

// The animation of a made element: its entry or leave, its bar's glide
// and its status's fade, from the memory; `shown` is false for one out of
// view, whose memory is kept without animating it.
function animateMade(el, key, now, snap, shown) {
  const age = now - ANIM.born.get(key);
  if (shown) {
    if (ANIM.leaving.has(key)) {
      if (!LEAVE_AT.has(key)) LEAVE_AT.set(key, now);
      el.classList.add('leave');
      el.style.animationDelay = -Math.round(now - LEAVE_AT.get(key)) + 'ms';
    } else if (age < ENTER_MS) {
      el.classList.add('enter');
      el.style.animationDelay = -Math.round(age) + 'ms';
      ENTERING.add(el);
    }
  } else if (ANIM.leaving.has(key)) {
    el.classList.add('leave');
  }

  const bar = el.querySelector('.bar > i');
  if (bar) {
    const width = bar.style.width;
    const background = bar.style.background;
    const last = ANIM.bars.get(key);
    const old = snap.get(key);
    const from = old && old.bar ? old.bar :
        last && (last.width !== width || last.background !== background) ? last : null;
    if (from && shown) {
      bar.style.transition = 'none';
      bar.style.width = from.width;
      bar.style.background = from.background;
      void bar.offsetWidth;
      bar.style.transition = '';
      bar.style.width = width;
      bar.style.background = background;
      GLIDES.set(key, {bar, until: now + GLIDE_MS});
    }
    ANIM.bars.set(key, {width, background});
  }

  const st = el.querySelector('.st, .ok, .store-right');
  if (st) {
    const kind = st.textContent.replace(/\d+/g, '').trim();
    const last = ANIM.status.get(key);
    const at = !last ? -Infinity : last.kind !== kind ? now : last.at;
    ANIM.status.set(key, {kind, at});
    if (shown && now - at < ENTER_MS) {
      st.classList.add('st-in');
      st.style.animationDelay = -Math.round(now - at) + 'ms';
      FADES.set(key, {st, at});
    } else {
      FADES.delete(key);
    }
  }
}

// Runs after the new markup is in place and the scroll positions are back.
// `snap` is the snapshot taken before the redraw; `change` says what the
// redraw made ({made: [{el, dk, piece}]}), took away ({removed: [{el, dk,
// shown}]}, shown when its parent was unfolded) and whether the scrolling
// area itself is new.
function animateCards(snap, change) {
  const now = performance.now();
  const quiet = now < QUIET_MS;
  const scroll = document.querySelector('#app .scroll');

  // Read every new box before anything is written, so the page is laid
  // out once for all of them: those in view, and those of the snapshot that
  // left it.
  const view = viewOf(scroll);
  const inView = new Map();
  if (view) {
    visitView(scroll._kvKids, view.lo, view.hi, (entry, box) => {
      if (entry.dk) inView.set(entry.el, box);
    });
  }
  const gone = [];
  // A keyed element that went counts even out of view (the cards in view
  // then move): only those in view leave a clone behind.
  let anyGone = false;
  const moved = [];
  if (!quiet) {
    for (const r of change.removed) {
      if (KEYED.has(r.dk) || !r.shown || r.el.classList.contains('leave')) continue;
      // A store card that left the window is still in the store.
      if (STORE_WIN.active && STORE_WIN.out.has(r.dk)) continue;
      anyGone = true;
      const s = snap.get(r.dk);
      if (s && s.el === r.el && s.height !== 0) gone.push(s);
    }
    for (const [key, s] of snap) {
      if (s.height === 0) continue;
      const el = KEYED.get(key);
      if (!el) continue;
      const r = inView.get(el) || el.getBoundingClientRect();
      if (r.height === 0) continue;
      let top = r.top;
      // A kept element still sliding: its place is where the slide ends.
      if (el._kvSlideUntil > now) {
        const t = getComputedStyle(el).transform;
        if (t && t !== 'none') top -= new DOMMatrixReadOnly(t).m42;
      }
      const dy = s.top - top;
      if (Math.abs(dy) >= 1) moved.push({el, key, dy, snap: s});
    }
  }
  // The elements to animate as new: those made, and those that fade in
  // again at their new place.
  const fresh = change.made.slice();
  // Something left: whatever moved fades out where it stood and back in at
  // its new place once the leavers have gone, rather than sliding across.
  const crossFade = anyGone;
  if (crossFade) {
    for (const m of moved) {
      ANIM.born.set(m.key, now + LEAVE_MS);
      if (m.el === m.snap.el) {
        // An element that the redraw kept stays where it now is; a copy of
        // it fades out where it stood.
        gone.push({...m.snap, el: m.el.cloneNode(true)});
        fresh.push({el: m.el, dk: m.key});
      } else {
        gone.push(m.snap);
      }
    }
  }

  // New elements out of view keep their memory but are not animated.
  for (const {dk} of fresh) {
    if (!ANIM.born.has(dk)) ANIM.born.set(dk, quiet ? -Infinity : crossFade ? now + LEAVE_MS : now);
  }
  for (const {el, dk} of fresh) {
    animateMade(el, dk, now, snap, inView.has(el));
  }
  // Kept elements whose entry, leave or status fade is due to change.
  for (const el of ENTERING) {
    if (!el.isConnected) {
      ENTERING.delete(el);
    } else if (el._kvEntry && el._kvEntry.dk) {
      const key = el._kvEntry.dk;
      settleKept(el, key, now - ANIM.born.get(key), now);
    }
  }
  for (const key of ANIM.leaving) {
    const el = KEYED.get(key);
    if (el) settleKept(el, key, now - ANIM.born.get(key), now);
  }
  for (const [key, faded] of FADES) {
    if (!faded.st.isConnected) {
      FADES.delete(key);
    } else if (now - faded.at >= ENTER_MS) {
      faded.st.classList.remove('st-in');
      faded.st.style.animationDelay = '';
      FADES.delete(key);
    }
  }

  // The memory holds only what is on the page: the keys that went, or all
  // of it when the scrolling area is new (the Premiere Pro view, which
  // draws no cards, may have left some behind).
  const drop = (key) => {
    if (KEYED.has(key)) return;
    ANIM.born.delete(key);
    ANIM.bars.delete(key);
    ANIM.status.delete(key);
  };
  if (change.scrollMade) {
    for (const map of [ANIM.born, ANIM.bars, ANIM.status]) {
      for (const key of map.keys()) drop(key);
    }
  } else {
    for (const r of change.removed) drop(r.dk);
  }
  for (const key of LEAVE_AT.keys()) {
    if (!ANIM.leaving.has(key)) LEAVE_AT.delete(key);
  }
  for (const [key, glide] of GLIDES) {
    if (!glide.bar.isConnected || glide.until <= now) GLIDES.delete(key);
  }

  if (!crossFade && moved.length) {
    for (const m of moved) {
      m.el.style.transition = 'none';
      m.el.style.transform = 'translateY(' + m.dy + 'px)';
    }
    void document.body.offsetHeight;
    for (const m of moved) {
      m.el.style.transition = MOVE;
      m.el.style.transform = '';
      const set = m.el.style.transition;
      const token = {};
      m.el._kvSlide = token;
      m.el._kvSlideUntil = now + SLIDE_MS;
      setTimeout(() => {
        if (m.el._kvSlide === token && m.el.style.transition === set) m.el.style.transition = '';
      }, SLIDE_MS);
    }
  }

  if (crossFade && scroll && gone.length) {
    const box = scroll.getBoundingClientRect();
    const left = scroll.scrollLeft - box.left;
    const top = scroll.scrollTop - box.top;
    for (const g of gone) {
      const el = g.el;
      el.classList.remove('enter');
      el.classList.add('ghost');
      el.removeAttribute('data-k');
      el.removeAttribute('id');
      Object.assign(el.style, {
        position: 'absolute',
        left: g.left + left + 'px',
        top: g.top + top + 'px',
        width: g.width + 'px',
        height: g.height + 'px',
        margin: '0',
        transform: 'none',
        transition: 'none',
        animationDelay: '',
      });
      scroll.appendChild(el);
      GHOSTS.add(el);
      setTimeout(() => {
        el.remove();
        GHOSTS.delete(el);
      }, LEAVE_MS + 50);
    }
  }
}

// ---------------------------------------------------------------------------
// Frame

// A selector that finds a control again after a redraw, or '' when the
// element has nothing stable to find it by.
function focusKey(el) {
  if (!el || !(el instanceof Element) || el === document.body) return '';
  if (el.id) return '#' + CSS.escape(el.id);
  for (const a of ['data-tg', 'data-rm', 'data-del', 'data-store', 'data-buy',
    'data-host', 'data-url']) {
    if (el.hasAttribute(a)) return '[' + a + '="' + CSS.escape(el.getAttribute(a)) + '"]';
  }
  return '';
}

function toggle(key, title) {
  const open = !!S.open[key];
  return '<button class="tg" data-tg="' + key + '" aria-expanded="' + open + '">' +
      '<span class="chev" style="transform:rotate(' + (open ? '0' : '-90') + 'deg)">' +
      ICON.chev + '</span>' + title + '</button>';
}

// The page as a tree of pieces, in document order, each one element:
//   {k, h}         an element given whole by its markup h;
//   {k, o, c}      an element opened by the tag o, holding the pieces c;
//   {k, in, make}  a card: the element whose markup make() gives, which
//                  shows nothing but what the values of `in` hold.
// k names a piece among its siblings; dk is the data-k of a keyed element.
//
// draw builds the tree from S on every change and puts it on the page by
// changing only what changed: an element whose markup, or whose card
// values, are what they were stays as it is, with its pictures, its
// animations and its place; new and changed elements are made in one parse
// per parent. A redraw thus costs little more than what it changes, however
// many cards the page holds.
let DRAWS = 0;

// Whether two card values are alike: the same value, or records and lists
// whose members are alike. The page never changes a record of the native
// side in place (an answer replaces it whole), so one that comes again
// with the same fields is alike too, and its card stays.
function same(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  if (Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const k of keys) {
    if (!Object.prototype.hasOwnProperty.call(b, k) || !same(a[k], b[k])) return false;
  }
  return true;
}

function closeTag(open) {
  return '</' + /^<([a-z]+)/.exec(open)[1] + '>';
}

function pieceMarkup(piece) {
  if (piece.c) return piece.o + markupOf(piece.c) + closeTag(piece.o);
  return piece.make ? piece.make() : piece.h;
}

function markupOf(pieces) {
  let h = '';
  for (const piece of pieces) h += pieceMarkup(piece);
  return h;
}

// The values that several pieces of the page share.
function sharedValues() {
  const store = storeValues();
  return {
    store,
    storePacks: store.packs,
    fresh: store.fresh,
    updates: store.updates,
    total: S.installed.length + store.fresh.length,
    view: productView(),
    queued: new Set(S.queue.filter((q) => q.info && q.status !== 'failed')
        .map((q) => packKey(q.info.id))),
  };
}

function pagePieces(shared) {
  const main = [];
  if (S.notice) {
    main.push({k: 'notice', h: '<div class="notice" role="alert">' + esc(S.notice) + '</div>'});
  }
  if (S.host === 'pr') {
    main.push({k: 'soon', h: soonView()});
  } else {
    main.push({k: 'product', h: productCard(shared.view)});
    main.push({k: 'scroll', o: '<div class="scroll">', c: [
      {k: 'drop', o: '<section class="nb">', c: [
        {k: 'body', o: '<div class="body">', c: [{k: 'zone', h: zoneView()}]},
      ]},
      {k: 'packs', o: '<section class="nb">',
        c: storeSection(shared).concat(installedSection(shared))},
    ]});
  }
  return [
    {k: 'side', h: sideBar(shared)},
    {k: 'main', o: '<div class="main">', c: main},
  ];
}

// The whole markup of #app for the state as it is, made from S alone,
// without anything kept from earlier redraws: what the redraws' changes
// add up to.
function wholeMarkup() {
  return markupOf(pagePieces(sharedValues()));
}

// Makes the elements of `sources` (one element's markup each) in one pass.
function makeElements(parent, sources) {
  const range = document.createRange();
  range.selectNodeContents(parent);
  const made = [...range.createContextualFragment(sources.join('')).children];
  if (made.length === sources.length) return made;
  return sources.map((src) => range.createContextualFragment(src).firstElementChild);
}

// Whether the element `el` of the last redraw can stay for `piece`: a
// parent always can (its tag is brought up to date, its children are
// matched in turn); any other element when it shows what the piece does.
function fits(el, piece) {
  if (piece.c) return el._kvOpen !== undefined && el.localName === /^<([a-z]+)/.exec(piece.o)[1];
  if (piece.make) return !!el._kvIn && same(el._kvIn, piece.in);
  return el._kvSrc === piece.h;
}

// Matches `pieces` with the children that `parent` kept from the last
// redraw (none when parent is null: it is new). Answers one node per piece,
// {piece, el: the element that stays or null, kids: the nodes of a staying
// parent's children}, the array holding `drop`, the old elements that go,
// and `kept`, whether the children stay just as they are. The elements
// that go for good are added to `removed` ({el, dk, shown}).
function plan(parent, pieces, removed) {
  // The very pieces of the last redraw, on children nothing has touched
  // since: all of them stay, without a look at each.
  if (parent && parent._kvPieces === pieces && !parent._kvTouched) {
    const nodes = [];
    nodes.drop = [];
    nodes.kept = true;
    nodes.untouched = true;
    return nodes;
  }
  const old = parent && parent._kvKids ? parent._kvKids : [];
  const nodes = new Array(pieces.length);
  nodes.pieces = pieces;
  nodes.drop = [];
  let kept = old.length === pieces.length;
  let byKey = null;
  const stamp = DRAWS;
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i];
    let entry = old[i] && old[i].k === piece.k ? old[i] : null;
    if (!entry && old.length) {
      kept = false;
      byKey ??= new Map(old.map((e) => [e.k, e]));
      entry = byKey.get(piece.k) || null;
    }
    let el = null;
    if (entry && entry.stamp !== stamp) {
      entry.stamp = stamp;
      if (fits(entry.el, piece)) {
        el = entry.el;
      } else {
        nodes.drop.push(entry.el);
        kept = false;
      }
    }
    if (!el) kept = false;
    nodes[i] = {piece, el, kids: el && piece.c ? plan(el, piece.c, removed) : null};
  }
  for (const entry of old) {
    if (entry.stamp === stamp) continue;
    kept = false;
    nodes.drop.push(entry.el);
    if (entry.dk) {
      removed.push({el: entry.el, dk: entry.dk,
        shown: !!parent && parent.style.display !== 'none'});
    }
  }
  nodes.kept = kept;
  return nodes;
}

// Gives a made element (and its children) the memory of the piece it was
// made from, and adds the keyed ones to `made`.
function adopt(el, piece, made) {
  el._kvIn = piece.in || null;
  el._kvSrc = piece.c || piece.make ? null : piece.h;
  if (piece.c) {
    el._kvOpen = piece.o;
    el._kvPieces = piece.c;
    el._kvTouched = false;
    const kids = el.children;
    if (kids.length !== piece.c.length) throw new Error('a piece of the page is not one element');
    el._kvKids = piece.c.map((p, i) => {
      const kid = kids[i];
      adopt(kid, p, made);
      const entry = {k: p.k, dk: p.dk, el: kid, stamp: 0};
      kid._kvEntry = entry;
      return entry;
    });
  }
  if (piece.dk && made) made.push({el, dk: piece.dk});
}

// Brings a staying parent's attributes in line with the tag `open`.
function retag(el, open) {
  const model = makeElements(el.parentNode, [open + closeTag(open)])[0];
  for (const a of [...el.attributes]) {
    if (!model.hasAttribute(a.name)) el.removeAttribute(a.name);
  }
  for (const a of model.attributes) {
    if (el.getAttribute(a.name) !== a.value) el.setAttribute(a.name, a.value);
  }
  el._kvOpen = open;
}

// Puts the planned children into `parent`: takes out what goes, makes
// what is new and orders them. Keyed elements made are added to `made`.
function apply(parent, nodes, made) {
  if (nodes.untouched) return;
  parent._kvPieces = nodes.pieces;
  parent._kvTouched = false;
  for (const el of nodes.drop) el.remove();
  if (!nodes.kept) {
    const fresh = nodes.filter((n) => !n.el);
    if (fresh.length) {
      const els = makeElements(parent, fresh.map((n) => pieceMarkup(n.piece)));
      fresh.forEach((n, i) => {
        n.el = els[i];
        adopt(n.el, n.piece, made);
      });
    }
    let cursor = parent.firstChild;
    for (const n of nodes) {
      if (n.el === cursor) cursor = cursor.nextSibling;
      else parent.insertBefore(n.el, cursor);
    }
    while (cursor) {
      const next = cursor.nextSibling;
      cursor.remove();
      cursor = next;
    }
    parent._kvKids = nodes.map((n) => {
      const entry = {k: n.piece.k, dk: n.piece.dk, el: n.el, stamp: DRAWS};
      n.el._kvEntry = entry;
      return entry;
    });
  }
  for (const n of nodes) {
    if (!n.kids) continue;
    if (n.el._kvOpen !== n.piece.o) retag(n.el, n.piece.o);
    apply(n.el, n.kids, made);
  }
}

// The keyed elements of the page, from the entries of the last redraw.
function collectKeyed(entries) {
  for (const entry of entries) {
    if (entry.dk && !KEYED.has(entry.dk)) KEYED.set(entry.dk, entry.el);
    if (entry.el._kvKids) collectKeyed(entry.el._kvKids);
  }
}

// Until the page's first frame is on the screen redraws wait for it: the
// frame paints as soon as the page has loaded, and the answers that arrive
// meanwhile are drawn together, once, right after it. Without a frame
// within FIRST_FRAME_MS (a window that is not shown) the page draws anyway.
const FIRST_FRAME_MS = 250;
let drawsHeld = false;
let drawHeld = false;

function holdDrawsForFirstFrame() {
  drawsHeld = true;
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    drawsHeld = false;
    if (drawHeld) {
      drawHeld = false;
      draw();
    }
  };
  requestAnimationFrame(() => setTimeout(release, 0));
  setTimeout(release, FIRST_FRAME_MS);
}

function draw() {
  if (drawsHeld) {
    drawHeld = true;
    return;
  }
  DRAWS++;
  const app = document.getElementById('app');
  const oldScroll = app.querySelector('.scroll');
  const wasOut = STORE_WIN.out;
  STORE_WIN.moved = false;
  const pieces = pagePieces(sharedValues());
  const removed = [];
  const nodes = plan(app, pieces, removed);

  // What the page shows before it changes.
  const snapshot = snapshotCards(oldScroll);
  const oldLog = document.getElementById('log');
  const logAtEnd = !oldLog ||
      oldLog.scrollTop + oldLog.clientHeight >= oldLog.scrollHeight - 4;
  const logTop = oldLog ? oldLog.scrollTop : 0;
  const scrollTop = oldScroll ? oldScroll.scrollTop : 0;
  const active = document.activeElement;
  const refocus = active && app.contains(active) ? focusKey(active) : '';
  const anchor = storeAnchor(oldScroll, snapshot);

  for (const ghost of GHOSTS) ghost.remove();
  GHOSTS.clear();
  let made = [];
  apply(app, nodes, made);
  // A store window placed by heights it had not measured yet, or for a
  // view it did not know (the section was folded), is placed again at
  // once, before anything is seen, for the view the page scrolls back to.
  const scrolled = app.querySelector('.scroll');
  if (STORE_WIN.active && scrolled && scrolled.scrollTop !== scrollTop) scrolled.scrollTop = scrollTop;
  if (measureStoreCards()) {
    DRAWS++;
    apply(app, plan(app, pagePieces(sharedValues()), removed), made);
    made = made.filter((m) => m.el.isConnected);
  }
  // Cards that come into the store's window were in the store all along:
  // they don't enter.
  for (const m of made) {
    if (wasOut.has(m.dk) && !ANIM.born.has(m.dk)) ANIM.born.set(m.dk, -Infinity);
  }
  if (made.length || removed.length) {
    KEYED.clear();
    collectKeyed(app._kvKids);
  }

  if (refocus && !app.contains(document.activeElement)) {
    const el = app.querySelector(refocus);
    if (el) el.focus({preventScroll: true});
  }
  DRAWN = drawnState();
  if (S.host === 'pr') {
    KEYED.clear();
    return;
  }

  const log = document.getElementById('log');
  if (log) log.scrollTop = logAtEnd ? log.scrollHeight : logTop;
  const scroll = app.querySelector('.scroll');
  if (scroll && scroll.scrollTop !== scrollTop) scroll.scrollTop = scrollTop;
  if (scroll && anchor && STORE_WIN.moved && anchor.el.isConnected) {
    const shift = anchor.el.offsetTop - anchor.top;
    if (shift) scroll.scrollTop += shift;
  }
  animateCards(snapshot, {made, removed, scrollMade: scroll !== oldScroll});
}

// The page's controls, by what they carry; checked in this order from the
// clicked element up. One listener on #app serves every redraw.
const CONTROLS = [
  ['[data-tg]', (el) => {
    const key = el.getAttribute('data-tg');
    S.open[key] = !S.open[key];
    draw();
  }],
  ['[data-rm]', (el) => removeQueued(el.getAttribute('data-rm'))],
  ['[data-del]', (el) => deletePack(el.getAttribute('data-del'))],
  ['[data-store]', (el) => installFromStore(el.getAttribute('data-store'))],
  ['[data-buy]', (el) => {
    const pack = storePack(el.getAttribute('data-buy'));
    const url = (pack && pack.storeUrl) || (S.catalog && S.catalog.storeUrl) || STORE_HOME;
    invoke('open_url', {url}).catch(() => {});
  }],
  ['[data-url]', (el) => {
    invoke('open_url', {url: el.getAttribute('data-url')}).catch(() => {});
  }],
  ['#account', (el, e) => {
    // The menu's own outside-click rule must not see this click.
    e.stopPropagation();
    S.accountOpen = !S.accountOpen;
    if (S.accountOpen) refreshAccount();
    draw();
  }],
  ['[data-host]', (el) => {
    S.host = el.getAttribute('data-host');
    draw();
  }],
  ['#openFolder', () => {
    invoke('open_packs_folder').catch(() => {});
  }],
  ['#upd', () => installProduct()],
  ['#zone', () => {
    if (!S.installing) browse();
  }],
  ['#reloadStore', () => refreshCatalog()],
  ['#logToggle', () => {
    S.showLog = !S.showLog;
    draw();
  }],
];

function bindHandlers(app) {
  app.addEventListener('click', (e) => {
    if (!(e.target instanceof Element)) return;
    for (const [selector, run] of CONTROLS) {
      const el = e.target.closest(selector);
      if (!el || !app.contains(el)) continue;
      if (el.disabled) return;
      run(el, e);
      return;
    }
  });
  app.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    if (!(e.target instanceof Element) || e.target.id !== 'zone') return;
    if (S.installing) return;
    e.preventDefault();
    browse();
  });
}

// Everything the page shows apart from the figures of progress, as the
// last redraw saw it: a list of values compared one by one, and the
// records that are replaced whole when they change.
let DRAWN = null;

function drawnState() {
  const values = [S.host, S.installing, S.done, S.over, S.notice, S.productBusy,
    S.productError, S.productDone, S.showLog, S.productLog.length, S.accountOpen,
    S.catalogLoading, S.catalogError, S.open.store, S.open.inst, ANIM.leaving.size,
    S.queue.length];
  for (const q of S.queue) values.push(q, q.status);
  for (const id of Object.keys(S.jobs)) {
    const job = S.jobs[id];
    values.push(id, job, job && job.status, job && job.phase);
  }
  return {values, product: S.product, account: S.account, installed: S.installed,
    count: S.installed.length, catalog: S.catalog};
}

function unchangedSinceDraw() {
  if (!DRAWN || drawsHeld) return false;
  const now = drawnState();
  if (now.product !== DRAWN.product || now.account !== DRAWN.account ||
      now.installed !== DRAWN.installed || now.count !== DRAWN.count ||
      now.catalog !== DRAWN.catalog || now.values.length !== DRAWN.values.length) {
    return false;
  }
  return now.values.every((v, i) => v === DRAWN.values[i]);
}

// A progress event changes one card's percentage and bar, up to twenty
// times a second for each job. While the rest of the page is as the last
// redraw left it, those two are set in place: the card keeps its element,
// so its entry, pulse and status fade run on, and the bar glides by the
// style sheet's own transition, as draw would make them. Anything more (a
// change that has not been drawn yet, a new wording, a card that is not
// on the page, ghosts that a redraw would take away) goes through draw.
// Answers whether the card was updated here.
function drawProgress(key, status, width) {
  if (S.host !== 'ae' || !unchangedSinceDraw()) return false;
  for (const ghost of GHOSTS) {
    if (ghost.isConnected) return false;
  }
  const el = KEYED.get(key);
  if (!el || !el.isConnected) return false;
  const st = el.querySelector('.st, .ok, .store-right');
  const memory = ANIM.status.get(key);
  if (!st || !st.classList.contains('st') || !memory ||
      memory.kind !== status.replace(/\d+/g, '').trim()) {
    return false;
  }
  const bar = el.querySelector('.bar > i');
  if ((bar === null) !== (width === null)) return false;
  const now = performance.now();
  settleKept(el, key, now - ANIM.born.get(key), now);
  if (st.textContent !== status) st.textContent = status;
  if (bar && bar.style.width !== width) {
    bar.style.width = width;
    ANIM.bars.set(key, {width, background: bar.style.background});
    GLIDES.set(key, {bar, until: now + GLIDE_MS});
  }
  // The element no longer shows what it was made from: the next redraw
  // makes it anew.
  el._kvIn = null;
  el._kvSrc = null;
  el.parentElement._kvTouched = true;
  return true;
}

function onProgress(payload) {
  const p = payload || {};
  const key = String(p.key === undefined || p.key === null ? '' : p.key);
  let drawn = false;
  if (key.startsWith('store:')) {
    const id = key.slice(6);
    const job = S.jobs[id];
    if (job && job.status === 'running') {
      job.phase = p.phase;
      job.done = p.done;
      job.total = p.total;
      // Its card in "New pack" has a bar; the installed card it updates
      // has only the text. A card outside the store's window shows the
      // figures when it comes into it.
      const out = STORE_WIN.active && STORE_WIN.out.has('s:' + id) && !KEYED.has('i:' + id);
      drawn = out || (KEYED.has('s:' + id) ?
          drawProgress('s:' + id, jobStatus(job), pct(job.done, job.total) + '%') :
          drawProgress('i:' + id, jobStatus(job), null));
    }
  } else {
    const item = S.queue.find((q) => q.key === key);
    if (item && item.status === 'installing') {
      item.done = p.done;
      item.total = p.total;
      drawn = drawProgress('q:' + key, queueStatus(item), queueBar(item) + '%');
    }
  }
  if (!drawn) draw();
}

// Files that later starts hand over can arrive before this start's own
// (startup_files) have been answered; they are queued after them, in the
// order the starts were made.
let startupFilesPending = true;
const earlyOpenFiles = [];

function onOpenFiles(paths) {
  if (startupFilesPending) earlyOpenFiles.push(paths);
  else addPaths(paths);
}

function startupFilesAnswered(files) {
  startupFilesPending = false;
  if (Array.isArray(files) && files.length) addPaths(files);
  for (const paths of earlyOpenFiles.splice(0)) addPaths(paths);
}

function onFocus() {
  if (!S.productBusy) refreshProduct();
  if (!S.installing && !jobBusy()) refreshPacks();
  refreshAccount();
}

// ---------------------------------------------------------------------------
// Start

document.addEventListener('click', previewClick);
document.addEventListener('error', coverFailed, true);
listen('drag', (e) => setOver(!!e.payload));
listen('open-files', (e) => onOpenFiles(e.payload === null || e.payload === undefined ? [] : e.payload));
listen('install-log', (e) => {
  S.productLog.push(String(e.payload));
  draw();
});
listen('pack-progress', (e) => onProgress(e.payload));
document.addEventListener('click', accountClick);
window.addEventListener('focus', onFocus);
document.addEventListener('scroll', onStoreScroll, true);
window.addEventListener('resize', onStoreScroll);

bindHandlers(document.getElementById('app'));
draw();
holdDrawsForFirstFrame();

refreshProduct();
refreshPacks();
refreshAccount().finally(() => refreshCatalog());
invoke('startup_files').then(startupFilesAnswered, () => startupFilesAnswered([]));
