// The admin panel's pages: the settings form, the accounts, the bans with their own
// add form, the players with sorting and search, and the editors of the schedule, the
// announcements, the banned words and the map rotation. The daemon checks every right
// again; these pages only grey out what the account may not do and say why.
// Each page keeps its view (tab, sort, search, filter) in the URL, so a reload shows it.
'use strict';

(() => {
  const kit = window.orvaneKit;
  const $ = (id) => document.getElementById(id);
  const { api, act, note, notify, el } = kit;

  // ---- the view in the URL ----

  function urlGet(name, fallback) {
    const v = new URLSearchParams(location.search).get(name);
    return v === null ? fallback : v;
  }

  function urlSet(name, value, fallback) {
    const params = new URLSearchParams(location.search);
    if (value === fallback || value === '' || value === undefined || value === null) params.delete(name);
    else params.set(name, value);
    const query = params.toString();
    history.replaceState(null, '', location.pathname + (query ? '?' + query : '') + location.hash);
  }

  // An input whose value lives in the URL under `name`.
  function bindToUrl(input, name, fallback, onChange) {
    const isBox = input.type === 'checkbox';
    const initial = urlGet(name, fallback);
    if (isBox) input.checked = initial === '1';
    else input.value = initial;
    input.addEventListener(isBox || input.tagName === 'SELECT' ? 'change' : 'input', () => {
      urlSet(name, isBox ? (input.checked ? '1' : '') : input.value, fallback);
      onChange();
    });
  }

  function refused(noteId, right) {
    const me = kit.me();
    if (me.may[right] !== false) return false;
    note(noteId, me.refusals[right] || 'Your account lacks the right for this page.');
    for (const b of document.querySelectorAll('main button, main input, main select, main textarea')) {
      b.disabled = true;
    }
    return true;
  }

  // ---- the settings form ----

  // The rows of a settings file: the first line of each key (any case) wins; the
  // welcome message takes every line of its key.
  function parseSettingsFile(text) {
    const values = new Map();
    const multi = new Map();
    for (const raw of text.split('\n')) {
      const line = raw.replace(/\r.*$/, '');
      const space = line.indexOf(' ');
      const key = (space < 0 ? line : line.slice(0, space)).toLowerCase();
      if (!key) continue;
      const rest = space < 0 ? '' : line.slice(space + 1);
      if (!multi.has(key)) multi.set(key, []);
      multi.get(key).push(rest);
      if (!values.has(key)) values.set(key, rest);
    }
    return { values, multi };
  }

  function quoted(rest) {
    const text = rest.replace(/^"+/, '');
    const end = text.indexOf('"');
    return end < 0 ? text : text.slice(0, end);
  }

  function firstWord(rest) {
    return rest.trim().split(/\s+/)[0] || '';
  }

  // The row's value as the form holds it (a string, or a boolean for switches).
  function valueFromFile(row, file) {
    const key = row.key.toLowerCase();
    if (row.type === 'keyonly') return file.values.has(key);
    if (!file.values.has(key)) return undefined;
    const rest = file.values.get(key);
    switch (row.type) {
      case 'boolean': return parseInt(firstWord(rest), 10) === 1;
      case 'integer': return String(parseInt(firstWord(rest), 10) || 0);
      case 'negative': return String(Math.abs(parseInt(firstWord(rest), 10) || 0));
      case 'hundredths': return (parseFloat(firstWord(rest)) || 0).toFixed(2);
      case 'tenths': return (parseFloat(firstWord(rest)) || 0).toFixed(1);
      case 'text': return quoted(rest);
      case 'choice': return firstWord(rest);
      case 'ipv4': return firstWord(rest) || '0.0.0.0';
      case 'multiline': {
        const lines = ['', '', '', '', ''];
        for (const l of file.multi.get(key) || []) {
          const m = /^\s*(-?\d+)\s(.*)$/.exec(l);
          if (!m) continue;
          const i = parseInt(m[1], 10);
          if (i >= 0 && i <= 4) lines[i] = quoted(m[2]).replace(/_/g, ' ');
        }
        while (lines.length && !lines[lines.length - 1]) lines.pop();
        return lines.join('\n');
      }
      default: return rest;
    }
  }

  function defaultText(row) {
    switch (row.type) {
      case 'boolean': return row.default ? 'on' : 'off';
      case 'keyonly': return 'off';
      case 'hundredths': return (row.default / 100).toFixed(2);
      case 'tenths': return (row.default / 10).toFixed(1);
      case 'text': return row.default ? '"' + row.default + '"' : 'empty';
      case 'multiline': return 'empty';
      case 'choice': {
        const c = row.choices.find((x) => x.value === row.default);
        return c ? c.label : row.default;
      }
      default: return String(row.default);
    }
  }

  function boundsText(row) {
    switch (row.type) {
      case 'integer': case 'negative': return row.min + ' to ' + row.max + (row.type === 'negative' ? ' (written negated)' : '');
      case 'hundredths': return (row.min / 100).toFixed(2) + ' to ' + (row.max / 100).toFixed(2);
      case 'tenths': return (row.min / 10).toFixed(1) + ' to ' + (row.max / 10).toFixed(1);
      case 'text': return 'at most ' + row.max + ' characters' + (row.required ? '; empty takes the default' : '');
      case 'multiline': return 'up to 5 lines of 63 characters';
      case 'ipv4': return 'an IPv4 address';
      default: return '';
    }
  }

  // Why a value cannot be stored, or '' when it can.
  function checkValue(row, value) {
    const number = (scale) => {
      if (!/^\s*-?\d+(\.\d*)?\s*$/.test(value)) return 'not a number';
      const stored = Math.round(parseFloat(value) * scale);
      if (row.type === 'negative' && stored < 0) return 'give the magnitude, without a sign';
      if (stored < row.min || stored > row.max) return 'outside ' + boundsText(row);
      return '';
    };
    switch (row.type) {
      case 'integer': case 'negative':
        if (!/^\s*-?\d+\s*$/.test(value)) return 'not a whole number';
        return number(1);
      case 'hundredths': return number(100);
      case 'tenths': return number(10);
      case 'text':
        if (value.includes('"')) return 'a text cannot hold a double quote';
        if (/[\r\n]/.test(value)) return 'one line only';
        // The daemon counts bytes: a letter beyond ASCII takes two or more.
        if (new TextEncoder().encode(value).length > row.max) return 'longer than ' + row.max + ' bytes';
        return '';
      case 'multiline': {
        const lines = value.split('\n');
        if (lines.length > 5) return 'at most 5 lines';
        if (value.includes('"')) return 'a line cannot hold a double quote';
        if (lines.some((l, i) => new TextEncoder().encode(l).length > (i === 0 ? 62 : 63))) return 'a line is longer than 63 bytes (the first 62)';
        return '';
      }
      case 'ipv4':
        return /^(25[0-5]|2[0-4]\d|1?\d?\d)(\.(25[0-5]|2[0-4]\d|1?\d?\d)){3}$/.test(value) ? '' : 'not an IPv4 address';
      default: return '';
    }
  }

  // The line (or lines) of the daemon's file for a row, in its written form.
  function settingLines(row, value) {
    switch (row.type) {
      case 'keyonly': return value ? [row.key] : [];
      case 'boolean': return [row.key + ' ' + (value ? 1 : 0)];
      case 'integer': return [row.key + ' ' + parseInt(value, 10)];
      case 'negative': return [row.key + ' ' + (-Math.abs(parseInt(value, 10)))];
      case 'hundredths': return [row.key + ' ' + parseFloat(value).toFixed(2)];
      case 'tenths': return [row.key + ' ' + parseFloat(value).toFixed(1)];
      case 'text': return [row.key + ' "' + value + '"'];
      case 'choice': case 'ipv4': return [row.key + ' ' + value];
      case 'multiline':
        return value.split('\n').filter((l) => l.length).slice(0, 5)
          .map((l, i) => row.key + ' ' + i + ' "' + l.replace(/ /g, '_') + '"');
      default: return [];
    }
  }

  function settingInput(row) {
    const id = 'set-' + row.index;
    switch (row.type) {
      case 'boolean': case 'keyonly':
        return el('input', { id, type: 'checkbox' });
      case 'choice':
        return el('select', { id }, ...row.choices.map((c) => el('option', { value: c.value, text: c.label + ' (' + c.value + ')' })));
      case 'multiline':
        return el('textarea', { id, rows: 3, spellcheck: false });
      case 'integer': case 'negative':
        return el('input', { id, type: 'number', min: row.min, max: row.max, step: 1, inputMode: 'numeric' });
      case 'hundredths': case 'tenths': {
        const s = row.type === 'hundredths' ? 100 : 10;
        return el('input', { id, type: 'number', min: row.min / s, max: row.max / s, step: 1 / s, inputMode: 'decimal' });
      }
      case 'text':
        return el('input', { id, type: row.key.toLowerCase().includes('password') ? 'password' : 'text', maxLength: row.max, autocomplete: 'off' });
      default:
        return el('input', { id, type: 'text' });
    }
  }

  function readInput(input) {
    return input.type === 'checkbox' ? input.checked : input.value;
  }

  function writeInput(input, row, value) {
    if (input.type === 'checkbox') input.checked = !!value;
    else if (input.tagName === 'SELECT') {
      // A stored choice is matched without regard to case, as the daemon does.
      const match = row.choices.find((c) => c.value.toLowerCase() === String(value).toLowerCase());
      input.value = match ? match.value : row.default;
    } else input.value = value;
  }

  function settingsFormPage(meta, fileText) {
    const form = $('settings-form');
    const file = parseSettingsFile(fileText);
    const rows = [];
    const byPage = new Map();
    for (const p of meta.pages) byPage.set(p.page, []);
    // The daemon sends the pages of the account's rights: a page is there when one of its
    // rows is. A switch that is off and an empty welcome message write no line of their own.
    const present = new Set(meta.rows.filter((r) => file.values.has(r.key.toLowerCase())).map((r) => r.page));
    for (const row of meta.rows) {
      const absentMeansEmpty = row.type === 'keyonly' || row.type === 'multiline';
      let loaded = valueFromFile(row, file);
      if (loaded === undefined && row.type === 'multiline') loaded = '';
      const shown = loaded !== undefined && (!absentMeansEmpty || present.has(row.page));
      const pageOk = meta.editable[row.page] && meta.may_upload;
      const guardOk = !row.guarded || meta.guarded;
      const editable = shown && pageOk && guardOk;
      const input = settingInput(row);
      const error = el('span', { class: 'field-error', 'data-error': row.key });
      const why = !shown ? 'not shown to your account'
        : !pageOk ? 'read-only: your account may not change page ' + row.page
          : !guardOk ? 'read-only: a guarded row (network, capacity, bandwidth) needs the guarded right'
            : '';
      const label = el('label', { htmlFor: input.id, class: 'key', text: row.key });
      const line = el('div', { class: 'setting' + (editable ? '' : ' readonly'), 'data-key': row.key, 'data-page': row.page },
        el('div', { class: 'what' }, label, el('span', { class: 'help', text: row.help })),
        el('div', { class: 'value' }, input, error),
        el('div', { class: 'meta' },
          el('span', { text: 'default ' + defaultText(row) }),
          boundsText(row) ? el('span', { text: boundsText(row) }) : '',
          why ? el('span', { class: 'why', text: why }) : ''));
      const entry = { row, input, error, line, loaded, shown, editable };
      if (shown) writeInput(input, row, loaded);
      input.disabled = !editable;
      if (!editable) input.setAttribute('aria-readonly', 'true');
      input.addEventListener('input', () => refreshRow(entry));
      input.addEventListener('change', () => refreshRow(entry));
      rows.push(entry);
      byPage.get(row.page).push(line);
    }
    const sections = meta.pages.map((p) => el('fieldset', { class: 'settings-page', 'data-page': p.page },
      el('legend', { text: 'Page ' + p.page + ': ' + p.title + (meta.editable[p.page] ? '' : ' (read-only)') }),
      ...byPage.get(p.page)));
    form.replaceChildren(...sections);

    // A choice stored in other letter case is the same choice.
    const changed = (e) => e.shown && String(readInput(e.input)) !== String(e.loaded) &&
      !(e.row.type === 'choice' && String(readInput(e.input)).toLowerCase() === String(e.loaded).toLowerCase());
    function refreshRow(e) {
      const problem = e.editable ? checkValue(e.row, String(readInput(e.input))) : '';
      e.error.textContent = problem;
      e.line.classList.toggle('invalid', !!problem);
      e.line.classList.toggle('changed', changed(e));
      summary();
    }
    const search = $('settings-search');
    const onlyChanged = $('settings-only-changed');
    function summary() {
      const n = rows.filter(changed).length;
      $('settings-changes').textContent = n ? n + (n === 1 ? ' row changed' : ' rows changed') : 'no changes';
      const words = search.value.trim().toLowerCase();
      for (const e of rows) {
        const hit = !words || (e.row.key + ' ' + e.row.help).toLowerCase().includes(words);
        e.line.hidden = !hit || (onlyChanged.checked && !changed(e));
      }
    }
    // The form is built afresh after each upload: the handlers are replaced, not added.
    search.value = urlGet('q', '');
    onlyChanged.checked = urlGet('changed', '') === '1';
    search.oninput = () => { urlSet('q', search.value, ''); summary(); };
    onlyChanged.onchange = () => { urlSet('changed', onlyChanged.checked ? '1' : '', ''); summary(); };
    for (const e of rows) refreshRow(e);

    $('btn-reset-form').onclick = () => {
      for (const e of rows) if (e.shown) { writeInput(e.input, e.row, e.loaded); refreshRow(e); }
    };
    $('btn-upload-form').onclick = async () => {
      const bad = rows.filter((e) => e.editable && checkValue(e.row, String(readInput(e.input))));
      const box = $('settings-errors');
      if (bad.length) {
        box.hidden = false;
        box.textContent = 'Nothing was sent: ' + bad.map((e) => e.row.key + ' is ' + checkValue(e.row, String(readInput(e.input)))).join('; ') + '.';
        bad[0].input.focus();
        return;
      }
      box.hidden = true;
      if (!rows.some(changed)) { notify('Nothing to upload: no row was changed.', true); return; }
      // Every row the daemon sent is sent back (the file of the account's pages), with
      // the form's values: a switch left out of the file would read as off.
      const lines = [];
      for (const e of rows) if (e.shown) lines.push(...settingLines(e.row, e.editable ? readInput(e.input) : e.loaded));
      const r = await act('/api/settings', { text: lines.join('\n') + '\n' });
      if (r.ok) start();
    };
  }

  async function start() {
    const [meta, file] = await Promise.all([api('GET', '/api/settings/form'), api('GET', '/api/settings')]);
    if (!meta.ok) { note('settings-note', meta.body.message || meta.body.result); return; }
    if (!file.ok) { note('settings-note', file.body.message || file.body.result); }
    note('settings-note', meta.body.may_upload ? '' : kit.me().refusals.upload_settings || 'Your account may not change the settings.');
    settingsFormPage(meta.body, file.ok ? file.body.text : '');
    $('settings-text').value = file.ok ? file.body.text : '';
    document.body.setAttribute('data-form-ready', '1');
  }

  function settingsPage() {
    const tab = (name) => {
      $('settings-form-view').hidden = name !== 'form';
      $('settings-raw-view').hidden = name !== 'raw';
      $('tab-form').classList.toggle('current', name === 'form');
      $('tab-raw').classList.toggle('current', name === 'raw');
      urlSet('tab', name, 'form');
    };
    tab(urlGet('tab', 'form'));
    $('tab-form').addEventListener('click', () => tab('form'));
    $('tab-raw').addEventListener('click', () => tab('raw'));
    start();
    $('btn-load-settings').addEventListener('click', async () => {
      const r = await api('GET', '/api/settings');
      if (r.ok) $('settings-text').value = r.body.text;
    });
    $('settings-file').addEventListener('change', async (e) => {
      const f = e.target.files[0];
      if (f) $('settings-text').value = await f.text();
    });
    kit.armed($('btn-upload-settings'), async () => {
      const r = await act('/api/settings', { text: $('settings-text').value });
      if (r.ok) start();
    });
  }

  // ---- accounts ----

  function accountsPage() {
    ownPassword();
    const me = kit.me();
    if (me.may.users === false) {
      // Any account may change its own password; the accounts need the Users right.
      note('accounts-note', me.refusals.users);
      $('accounts-table').closest('.table-wrap').hidden = true;
      $('account-form').hidden = true;
      return;
    }
    let rights = [];
    let mine = 0;
    let editing = null;
    const box = $('account-rights');
    const boxes = () => [...box.querySelectorAll('input[type=checkbox]')];
    const maskOf = () => boxes().reduce((m, b) => (b.checked ? (m | Number(b.value)) >>> 0 : m), 0);
    const setMask = (mask) => { for (const b of boxes()) b.checked = ((mask >>> 0) & Number(b.value)) !== 0; };
    const reset = () => {
      editing = null;
      urlSet('edit', '', '');
      $('account-form-title').textContent = 'Add an account';
      $('account-submit').textContent = 'Add the account';
      $('account-cancel').hidden = true;
      $('account-name').disabled = false;
      $('account-name').value = '';
      $('account-password').value = '';
      $('account-password').placeholder = '';
      $('account-keyhash').value = '';
      setMask(0);
    };
    const send = async (body) => {
      const r = await act('/api/users', body);
      if (r.body.accounts) draw(r.body.accounts);
      return r;
    };
    function draw(accounts) {
      $('accounts-table').tBodies[0].replaceChildren(...accounts.map((a) => {
        const beyond = ((a.access >>> 0) & ~mine) >>> 0 !== 0;
        const title = beyond ? 'This account has rights beyond yours.' : '';
        const b = (text, run, cls) => el('button', { type: 'button', text, class: cls || '', disabled: beyond, title, onclick: run });
        return el('tr', { 'data-name': a.name },
          el('td', { text: a.name, 'data-label': 'Account' }),
          el('td', { class: 'rights-text', text: a.letters, title: a.rights.join(', '), 'data-label': 'Rights' }),
          el('td', { text: a.enabled ? 'active' : 'inactive', 'data-label': 'State' }),
          el('td', { class: 'actions' },
            b('Rights', () => edit(a), 'edit'),
            b(a.enabled ? 'Deactivate' : 'Activate', () => send({ op: 'set', name: a.name, enabled: !a.enabled }), 'toggle'),
            b('Remove', () => send({ op: 'remove', name: a.name }), 'remove danger')));
      }));
    }
    // The account being changed is kept in the URL.
    function edit(a) {
      editing = a;
      urlSet('edit', a.name, '');
      $('account-form-title').textContent = 'Change ' + a.name;
      $('account-submit').textContent = 'Save ' + a.name;
      $('account-cancel').hidden = false;
      $('account-name').value = a.name;
      $('account-name').disabled = true;
      $('account-password').value = '';
      $('account-password').placeholder = 'unchanged';
      $('account-keyhash').value = a.keyhash;
      setMask(a.access);
      $('account-form').scrollIntoView();
    }
    const load = async () => {
      const r = await api('GET', '/api/users');
      if (!r.ok) { note('accounts-note', r.body.message || r.body.result); return; }
      note('accounts-note', '');
      rights = r.body.rights;
      mine = r.body.mine >>> 0;
      if (!boxes().length) {
        box.append(...rights.map((x) => {
          const mayGrant = ((x.mask >>> 0) & ~mine) >>> 0 === 0;
          return el('label', { class: 'right', title: mayGrant ? '' : 'Your account lacks this right, so it cannot grant it.' },
            el('input', { type: 'checkbox', value: x.mask, disabled: !mayGrant, 'data-bit': x.bit }), ' ' + x.name);
        }));
      }
      draw(r.body.accounts);
      const wanted = r.body.accounts.find((a) => a.name === urlGet('edit', ''));
      if (wanted && !editing && ((wanted.access >>> 0) & ~mine) >>> 0 === 0) edit(wanted);
    };
    $('account-cancel').addEventListener('click', reset);
    $('account-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      const body = { name: $('account-name').value.trim(), access: maskOf(), keyhash: $('account-keyhash').value.trim() };
      if ($('account-password').value) body.password = $('account-password').value;
      if (!editing && !body.password) { notify('Give the new account a password.', false); return; }
      if (!body.access) { notify('Give the account at least one right.', false); return; }
      body.op = editing ? 'set' : 'add';
      const r = await send(body);
      if (r.ok) reset();
    });
    load();
  }

  function ownPassword() {
    $('password-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      const p = $('own-password').value;
      if (p !== $('own-password-again').value) { notify('The two passwords differ.', false); return; }
      const r = await act('/api/password', { password: p });
      if (r.ok) { $('own-password').value = ''; $('own-password-again').value = ''; }
    });
  }

  // ---- bans ----

  function bansPage() {
    let bans = [];
    const search = $('bans-search');
    const filter = $('bans-filter');
    const expiry = (b) => {
      if (!b.expires) return 'permanent';
      return kit.clock(b.expires);
    };
    const draw = () => {
      const words = search.value.trim().toLowerCase();
      const kind = filter.value;
      const shown = bans.filter((b) => {
        if (kind === 'permanent' && b.expires) return false;
        if (kind === 'timed' && !b.expires) return false;
        if (kind === 'address' && !b.address) return false;
        if (kind === 'keyhash' && !b.keyhash) return false;
        return !words || [b.name, b.address, b.keyhash, b.guid, b.reason, b.admin].join(' ').toLowerCase().includes(words);
      });
      const body = $('bans-table').tBodies[0];
      body.replaceChildren(...shown.map((b) => el('tr', {},
        el('td', { text: b.name }), el('td', { text: kit.show(b.address) }), el('td', { text: kit.show(b.keyhash) }),
        el('td', { text: b.admin }), el('td', { text: b.banned_at ? kit.clock(b.banned_at) : '-' }),
        el('td', { text: expiry(b) }), el('td', { text: b.reason }),
        el('td', { class: 'actions' }, el('button', {
          type: 'button', text: 'Unban', 'data-right': 'unban',
          onclick: async () => { await act('/api/bans/remove', { name: b.name, address: b.address, keyhash: b.keyhash, guid: b.guid }); load(); },
        })))));
      kit.applyRights(body);
      $('bans-count').textContent = shown.length + ' of ' + bans.length;
      $('bans-empty').hidden = bans.length > 0;
    };
    const load = async () => {
      const r = await api('GET', '/api/bans');
      if (!r.ok) { note('bans-note', r.body.message || r.body.result); bans = []; draw(); return; }
      note('bans-note', r.body.message);
      bans = r.body.bans;
      draw();
    };
    bindToUrl(search, 'q', '', draw);
    bindToUrl(filter, 'show', 'all', draw);
    $('btn-refresh-bans').addEventListener('click', load);
    $('ban-add-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      const address = $('ban-address').value.trim();
      const keyhash = $('ban-keyhash').value.trim();
      const guid = $('ban-guid').value.trim();
      const error = $('ban-add-error');
      let why = '';
      if (!address && !keyhash && !guid) why = 'Give an address, a key hash or a GUID.';
      else if (address && !/^(25[0-5]|2[0-4]\d|1?\d?\d)(\.(25[0-5]|2[0-4]\d|1?\d?\d)){3}$/.test(address)) why = 'The address is an IPv4 address such as 10.0.0.7.';
      else if (keyhash && !/^[0-9a-fA-F]{32}$/.test(keyhash)) why = 'A key hash is 32 hexadecimal digits.';
      error.hidden = !why;
      error.textContent = why;
      if (why) return;
      const r = await act('/api/bans/add', {
        address, keyhash, guid, name: $('ban-name').value.trim(), reason: $('ban-reason').value,
        duration: Number($('ban-duration').value),
      });
      if (r.ok) { for (const id of ['ban-address', 'ban-keyhash', 'ban-guid', 'ban-name', 'ban-reason']) $(id).value = ''; }
      load();
    });
    if (kit.me().may.bans === false) {
      note('bans-note', kit.me().refusals.bans);
    }
    load();
  }

  // ---- players ----

  function playersPage() {
    let players = [];
    let pending = null;
    const search = $('players-search');
    let sortKey = urlGet('sort', 'name');
    let sortDown = urlGet('dir', 'up') === 'down';
    const numeric = { score: 1, kills: 1, ping: 1 };
    const value = (p, key) => (numeric[key] ? (parseFloat(p[key]) || 0) : String(p[key] || '').toLowerCase());
    const heads = [...document.querySelectorAll('#players-table th[data-sort]')];
    const draw = () => {
      const words = search.value.trim().toLowerCase();
      const shown = players.filter((p) => !words || p.name.toLowerCase().includes(words));
      shown.sort((a, b) => {
        const x = value(a, sortKey), y = value(b, sortKey);
        const c = x < y ? -1 : x > y ? 1 : 0;
        return sortDown ? -c : c;
      });
      for (const th of heads) {
        const on = th.getAttribute('data-sort') === sortKey;
        th.classList.toggle('sorted', on);
        th.setAttribute('aria-sort', on ? (sortDown ? 'descending' : 'ascending') : 'none');
      }
      const body = $('players-table').tBodies[0];
      body.replaceChildren(...shown.map((p) => el('tr', {
        class: 'team-' + (/^(1|axis)$/i.test(p.team) ? '1' : /^(2|allied)$/i.test(p.team) ? '2' : 'x'),
        'data-id': p.id, 'data-name': p.name,
      },
      el('td', { text: p.name }), el('td', { text: kit.show(p.team) }), el('td', { text: kit.show(p.score) }),
      el('td', { text: kit.show(p.kills) + ' / ' + kit.show(p.deaths) }), el('td', { text: kit.show(p.ping) }),
      el('td', { text: kit.show(p.address) }),
      el('td', { class: 'actions' },
        el('button', { type: 'button', class: 'kick', text: 'Kick', 'data-right': 'kick', onclick: () => open('kick', p) }),
        el('button', { type: 'button', class: 'ban danger', text: 'Ban', 'data-right': 'ban', onclick: () => open('ban', p) }),
        el('button', { type: 'button', class: 'ban-name', text: 'Ban name', 'data-right': 'ban', onclick: () => open('ban-name', p) }),
        el('button', { type: 'button', class: 'screenshot', text: 'Screenshot', 'data-only': 'screenshot', onclick: () => act('/api/players/screenshot', { name: p.name }) }),
        menuChoice(p)))));
      kit.applyRights(body);
      $('players-count').textContent = shown.length + ' of ' + players.length + ' players';
      $('players-empty').hidden = players.length > 0;
    };
    // The prepared entries of playermenu.con: "LABEL|OPTIONS", the text in double quotes.
    let menu = [];
    const loadMenu = async () => {
      const r = await api('GET', '/api/players/menu');
      if (!r.ok) return;
      menu = r.body.text.split('\n').map((line) => {
        const bar = line.indexOf('|');
        if (bar < 0) return null;
        const label = line.slice(0, bar);
        const options = line.slice(bar + 1).split(/[\s,]+/).filter(Boolean);
        const q = label.startsWith('"') ? /^"([^"]*)"?/.exec(label) : /"([^"]*)"?/.exec(label);
        const has = (w) => options.some((o) => o.toLowerCase() === w);
        let duration = 0;
        for (const o of options) if (!/^(kick|ban|cmd|global)$/i.test(o) && !o.startsWith('[')) duration = parseInt(o, 10) || 0;
        const kind = has('cmd') ? 'cmd' : has('ban') ? 'ban' : has('kick') ? 'kick' : 'say';
        return { label: label.replace(/"/g, '').trim() || kind, text: q ? q[1] : '', kind, duration, global: has('global') };
      }).filter(Boolean);
      draw();
    };
    function menuChoice(p) {
      const usable = menu.filter((m) => m.kind !== 'cmd');
      if (!usable.length) return '';
      const s = el('select', { class: 'menu-entry', 'aria-label': 'Menu for ' + p.name },
        el('option', { value: '', text: 'Menu\u2026' }),
        ...usable.map((m, i) => el('option', { value: String(i), text: m.label })));
      s.addEventListener('change', () => {
        const m = usable[Number(s.value)];
        s.value = '';
        if (!m) return;
        open(m.kind, p, m);
      });
      return s;
    }
    function open(kind, player, entry) {
      pending = { kind, player, entry };
      const titles = { kick: 'Kick ', ban: 'Ban ', 'ban-name': 'Ban the name of ', say: 'Say to everyone, about ' };
      $('action-title').textContent = titles[kind] + player.name;
      $('action-submit').textContent = { kick: 'Kick', ban: 'Ban', 'ban-name': 'Ban the name', say: 'Say' }[kind];
      $('action-duration-row').hidden = kind !== 'ban';
      $('action-reason').value = entry ? entry.text : '';
      if (entry && kind === 'ban') {
        const d = $('action-duration');
        if (![...d.options].some((o) => Number(o.value) === entry.duration)) {
          d.append(el('option', { value: entry.duration, text: entry.duration + ' seconds' }));
        }
        d.value = String(entry.duration);
      }
      $('action-form').hidden = false;
      $('action-reason').focus();
    }
    const refresh = async () => {
      const r = await api('GET', '/api/players', undefined, { background: true });
      if (!r.ok) {
        if (r.body.result !== 'busy') { note('players-note', r.body.message || r.body.result); players = []; draw(); }
        return;
      }
      note('players-note', '');
      players = r.body.players;
      // A row's menu that is open is not pulled away from under the person.
      if (document.activeElement && document.activeElement.matches('#players-table select')) return;
      draw();
    };
    for (const th of heads) {
      th.tabIndex = 0;
      const go = () => {
        const key = th.getAttribute('data-sort');
        if (key === sortKey) sortDown = !sortDown;
        else { sortKey = key; sortDown = numeric[key] === 1; }
        urlSet('sort', sortKey, 'name');
        urlSet('dir', sortDown ? 'down' : 'up', 'up');
        draw();
      };
      th.addEventListener('click', go);
      th.addEventListener('keydown', (e) => { if (e.key === 'Enter') go(); });
    }
    bindToUrl(search, 'q', '', draw);
    if (kit.me().may.players === false) note('players-note', kit.me().refusals.players);
    kit.every(5000, refresh);
    if (kit.me().may.players !== false) loadMenu();
    $('action-cancel').addEventListener('click', () => { $('action-form').hidden = true; pending = null; });
    $('action-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      if (!pending) return;
      const { kind, player, entry } = pending;
      const reason = $('action-reason').value;
      $('action-form').hidden = true;
      pending = null;
      if (kind === 'ban') await window.orvane.ban(player, Number($('action-duration').value), reason);
      else if (kind === 'ban-name') await act('/api/bans/add-name', { name: player.name });
      else if (kind === 'say') await act('/api/chat', { text: entry && entry.global ? reason : player.name + ' ' + reason, kind: 'say' });
      else await window.orvane.kick(player.id, player.name, reason);
      refresh();
    });
  }

  // ---- the schedule ----

  const kActions = ['start', 'startwait', 'stop', 'stopwait'];
  const kRecurrences = ['none', 'daily', 'sun', 'mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'weekdays', 'weekends'];

  function schedulePage() {
    if (refused('schedule-note', 'schedule')) return;
    let offset = 0;  // the server's offset from UTC now, in seconds
    const body = $('schedule-table').tBodies[0];
    // The console gives each moment as the server's local time, and takes it back so:
    // new moments are reckoned from the offset of now, the console makes them exact.
    const toLocal = (t) => new Date((t + offset) * 1000).toISOString().slice(0, 16);
    const select = (options, value) => {
      const s = el('select', {}, ...options.map((o) => el('option', { value: o, text: o })));
      if (value && !options.includes(value)) s.prepend(el('option', { value, text: value }));
      s.value = value || options[0];
      return s;
    };
    const rowOf = (e) => {
      const moment = el('input', { type: 'datetime-local', class: 'moment', value: e.local || toLocal(e.id), required: true });
      const action = select(kActions, e.action);
      action.className = 'action';
      const rec = select(kRecurrences, e.recurrence);
      rec.className = 'recurrence';
      const sf = el('input', { class: 'settings-file', value: e.settings_file === '*' ? '' : e.settings_file, placeholder: 'none' });
      const mf = el('input', { class: 'map-list-file', value: e.map_list_file === '*' ? '' : e.map_list_file, placeholder: 'none' });
      const on = el('input', { type: 'checkbox', class: 'enabled', checked: e.enabled });
      const cell = (label, input) => el('td', { 'data-label': label }, input);
      const tr = el('tr', {}, cell('Moment', moment), cell('Action', action), cell('Recurrence', rec),
        cell('Settings file', sf), cell('Map list file', mf), cell('Enabled', on),
        el('td', { class: 'actions' }, el('button', { type: 'button', text: 'Remove', onclick: () => { tr.remove(); preview(); } })));
      for (const input of [moment, action, rec, sf, mf, on]) input.addEventListener('change', preview);
      return tr;
    };
    const events = () => [...body.rows].map((tr) => ({
      local: tr.querySelector('.moment').value,
      action: tr.querySelector('.action').value,
      recurrence: tr.querySelector('.recurrence').value,
      settings_file: tr.querySelector('.settings-file').value.trim() || '*',
      map_list_file: tr.querySelector('.map-list-file').value.trim() || '*',
      enabled: tr.querySelector('.enabled').checked,
    }));
    const showRuns = (data) => {
      $('schedule-zone').textContent = data.zone;
      offset = data.offset;
      $('schedule-runs').replaceChildren(...data.runs.map((r) => {
        const e = data.events[r.event];
        return el('li', {}, el('time', { text: r.local }), ' ' + e.action + ' (' + e.recurrence + ')');
      }));
      $('schedule-runs-empty').hidden = data.runs.length > 0;
    };
    let timer = 0;
    function preview() {
      clearTimeout(timer);
      timer = setTimeout(async () => {
        const list = events();
        if (list.some((e) => !e.local)) return;
        const r = await api('POST', '/api/schedule/preview', { events: list }, { background: true });
        if (r.ok) showRuns(r.body);
      }, 200);
    }
    const load = async () => {
      const r = await api('GET', '/api/lists/schedule');
      if (!r.ok) { note('schedule-note', r.body.message || r.body.result); return; }
      note('schedule-note', r.body.may_change ? '' : r.body.refusal);
      offset = r.body.offset;
      body.replaceChildren(...r.body.events.map(rowOf));
      showRuns(r.body);
    };
    $('btn-add-event').addEventListener('click', () => {
      const soon = Math.ceil(Date.now() / 1000 / 3600) * 3600 + 3600;
      body.append(rowOf({ id: soon, action: 'start', recurrence: 'daily', settings_file: '*', map_list_file: '*', enabled: true }));
      preview();
    });
    $('btn-save-schedule').addEventListener('click', async () => {
      const list = events();
      if (list.some((e) => !e.local)) { notify('Every event needs its date and time; nothing was sent.', false); return; }
      const r = await act('/api/lists/schedule', { events: list });
      if (r.ok) load();
    });
    load();
  }

  // ---- announcements and banned words ----

  function listPage(kind, right, check) {
    return () => {
      if (refused('list-note', right)) return;
      const text = $('list-text');
      const redraw = () => $('list-check').replaceChildren(...check(text.value));
      const load = async () => {
        const r = await api('GET', '/api/lists/' + kind);
        if (!r.ok) { note('list-note', r.body.message || r.body.result); return; }
        note('list-note', r.body.may_change ? '' : r.body.refusal);
        $('btn-save-list').disabled = !r.body.may_change;
        text.value = r.body.text;
        redraw();
      };
      text.addEventListener('input', redraw);
      $('btn-save-list').addEventListener('click', async () => {
        const r = await act('/api/lists/' + kind, { text: text.value });
        if (r.ok) load();
      });
      load();
    };
  }

  const announcementChecks = (value) => value.split('\n').map((l, i) => [l, i])
    .filter(([l]) => l.length > 63)
    .map(([l, i]) => el('li', { class: 'warn', text: 'Line ' + (i + 1) + ' has ' + l.length + ' characters; only the first 63 are said.' }));

  const wordKinds = { '@': 'chat only, holding', '#': 'names holding', '$': 'the name exactly' };
  const wordChecks = (value) => {
    const out = [];
    for (const line of value.split('\n')) {
      for (const entry of line.replace(/\r.*$/, '').split(',')) {
        if (!entry) continue;
        const kind = wordKinds[entry[0]];
        out.push(el('li', {}, el('code', { text: entry }), ' ' + (kind ? kind + ' "' + entry.slice(1) + '"' : 'names and chat holding "' + entry + '"')));
      }
    }
    return out;
  };

  // ---- the map rotation ----

  function rotationPage() {
    if (refused('rotation-note', 'maps')) return;
    let text = '';
    let combos = [];
    const list = $('rotation-rows');
    let dragged = null;
    const rowOf = (combo) => {
      const choice = el('select', { class: 'combo', 'aria-label': 'Map' },
        ...combos.map((c) => el('option', { value: c, text: c })));
      if (!combos.some((c) => c.toLowerCase() === combo.toLowerCase())) {
        choice.prepend(el('option', { value: combo, text: combo + ' (not installed)' }));
        choice.value = combo;
      } else choice.value = combos.find((c) => c.toLowerCase() === combo.toLowerCase());
      const li = el('li', { draggable: true, class: 'row' },
        el('span', { class: 'grip', text: '\u2630', title: 'Drag to move' }), choice,
        el('button', { type: 'button', class: 'up', text: '\u2191', title: 'Move up', onclick: () => { if (li.previousElementSibling) list.insertBefore(li, li.previousElementSibling); } }),
        el('button', { type: 'button', class: 'down', text: '\u2193', title: 'Move down', onclick: () => { if (li.nextElementSibling) list.insertBefore(li.nextElementSibling, li); } }),
        el('button', { type: 'button', class: 'remove', text: 'Remove', onclick: () => li.remove() }));
      li.addEventListener('dragstart', (e) => { dragged = li; li.classList.add('dragging'); e.dataTransfer.effectAllowed = 'move'; e.dataTransfer.setData('text/plain', choice.value); });
      li.addEventListener('dragend', () => { li.classList.remove('dragging'); dragged = null; });
      li.addEventListener('dragover', (e) => {
        if (!dragged || dragged === li) return;
        e.preventDefault();
        const box = li.getBoundingClientRect();
        list.insertBefore(dragged, e.clientY > box.top + box.height / 2 ? li.nextSibling : li);
      });
      li.addEventListener('drop', (e) => e.preventDefault());
      return li;
    };
    // The file as it was, with its game.addLevel lines replaced, in place, by the rows.
    const fileText = () => {
      const rows = [...list.querySelectorAll('select.combo')].map((s) => 'game.addLevel ' + s.value);
      const out = [];
      let placed = false;
      for (const line of text.split('\n')) {
        if (/^game\.addlevel /i.test(line.replace(/\r$/, ''))) {
          if (!placed) { out.push(...rows); placed = true; }
          continue;
        }
        out.push(line);
      }
      if (!placed) {
        while (out.length && out[out.length - 1] === '') out.pop();
        out.push(...rows, '');
      }
      return out.join('\n');
    };
    const problems = $('rotation-problems');
    const anyway = $('btn-save-order-anyway');
    const save = async (confirm) => {
      const r = await act('/api/maps/rotation', { text: fileText(), confirm });
      const bad = r.body.problems || [];
      problems.hidden = !bad.length;
      problems.replaceChildren(...bad.map((p) => el('li', {}, el('code', { text: p.text }), ' ', el('span', { class: 'why', text: p.why }))));
      anyway.hidden = r.body.result !== 'check';
      if (r.ok) load();
    };
    const load = async () => {
      const r = await api('GET', '/api/maps');
      if (!r.ok) { note('rotation-note', r.body.message || r.body.result); return; }
      note('rotation-note', r.body.maps_result === 'ok' ? '' : 'The installed maps: ' + (r.body.maps_message || r.body.maps_result));
      text = r.body.rotation_text;
      const set = new Set();
      for (const m of r.body.maps) for (const mode of m.modes) set.add(m.map + ' ' + mode + ' ' + m.mod);
      combos = [...set].sort();
      list.replaceChildren(...r.body.rotation.rotation.map(rowOf));
    };
    $('btn-add-map').addEventListener('click', () => { if (combos.length) list.append(rowOf(combos[0])); });
    $('btn-save-order').addEventListener('click', () => save(false));
    anyway.addEventListener('click', () => save(true));
    load();
  }

  const pages = {
    settings: settingsPage,
    accounts: accountsPage,
    bans: bansPage,
    players: playersPage,
    schedule: schedulePage,
    announcements: listPage('announcements', 'announcements', announcementChecks),
    words: listPage('bannedwords', 'words', wordChecks),
    rotation: rotationPage,
  };
  window.orvanePanelPages = pages;
})();
