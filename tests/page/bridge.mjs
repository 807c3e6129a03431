// The scripted bridge that stands in for the window shell's. Installed as
// an init script, so it exists before app.js runs. The test controls it
// through window.__KV_TEST__ (see harness.mjs).

// Runs in the page. `rules` maps a command name to its first answer:
// {value} resolves, {error} rejects with that text, {defer: true} keeps the
// call pending until the test settles it. A test's own rules come in the
// page address's query (?rules=JSON), so one browser page serves many tests.
export function installBridge(defaults) {
  const given = new URLSearchParams(location.search).get('rules');
  const rules = {...defaults, ...(given ? JSON.parse(given) : {})};
  const calls = [];
  const subscriptions = [];
  const handlers = {};
  const pending = {};
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

  function invoke(name, args) {
    calls.push({name, args: args === undefined ? undefined : clone(args)});
    const rule = rules[name];
    return new Promise((resolve, reject) => {
      if (!rule) {
        reject(`unknown command ${name}`);
      } else if (rule.defer) {
        (pending[name] = pending[name] || []).push({resolve, reject, args});
      } else if ('error' in rule) {
        reject(rule.error);
      } else {
        resolve(clone(rule.value));
      }
    });
  }

  function listen(name, handler) {
    subscriptions.push(name);
    (handlers[name] = handlers[name] || []).push(handler);
    return Promise.resolve(() => {});
  }

  window.__KESTROVA__ = {core: {invoke}, event: {listen}};
  window.__KV_TEST__ = {
    calls,
    subscriptions,
    setRule(name, rule) {
      rules[name] = rule;
    },
    pendingCount(name) {
      return (pending[name] || []).length;
    },
    // Settles the oldest pending call of `name`, or the one at `index`
    // among them (an answer can be held back for ever that way).
    settle(name, outcome, index = 0) {
      const list = pending[name] || [];
      if (index >= list.length) throw new Error(`no pending call of ${name} at ${index}`);
      const [call] = list.splice(index, 1);
      if ('error' in outcome) call.reject(outcome.error);
      else call.resolve(clone(outcome.value));
    },
    emit(name, payload) {
      for (const h of handlers[name] || []) h({payload: clone(payload)});
    },
  };
}

export const PRODUCT_CURRENT = {
  bundledVersion: '2026.3.1 (commit 1a2b3c4)',
  installedVersion: '2026.3.1 (commit 1a2b3c4)',
  panelInstalled: true,
  developerCopy: false,
  payloadOk: true,
  ae: [{name: 'Adobe After Effects 2024', plugin: 'current'},
    {name: 'Adobe After Effects 2025', plugin: 'current'}],
  aeRunning: false,
};

// Answers of a quiet machine: the extension is current, nothing is
// installed, nobody is signed in, the store is empty.
export function defaultRules() {
  return {
    product_state: {value: PRODUCT_CURRENT},
    ae_running: {value: false},
    install_product: {value: null},
    list_packs: {value: []},
    inspect_pack: {defer: true},
    install_pack: {defer: true},
    delete_pack: {value: null},
    pick_packs: {value: []},
    store_catalog: {value: {packs: [], storeUrl: 'https://store.kestrova.com/packs'}},
    install_store_pack: {defer: true},
    account_info: {value: {signedIn: false, name: '', email: '', keyHint: ''}},
    open_url: {value: null},
    open_packs_folder: {value: null},
    startup_files: {value: []},
  };
}
