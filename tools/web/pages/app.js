// The console's pages: one script for all of them, chosen by <body data-page>.
// Texts from the daemon are always put into the page as text, never as markup.
'use strict';

(() => {
  const state = { me: null };

  const $ = (id) => document.getElementById(id);
  // Where this server's pages and requests live: "" for the single daemon, "/s/NAME" for
  // one of several.
  const BASE = (document.body && document.body.dataset.base) || '';

  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = value;
      else if (key.startsWith('data-')) node.setAttribute(key, value);
      else if (key === 'onclick') node.addEventListener('click', value);
      else node[key] = value;
    }
    for (const child of children) {
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function signedOut(message) {
    location.href = BASE + '/login' + (message ? '?ended=' + encodeURIComponent(message) : '');
  }

  // One request to the console. Changes carry the sign-in's CSRF token; background polls
  // say so, and do not keep an idle sign-in alive.
  async function api(method, path, body, options) {
    const opts = options || {};
    const headers = { Accept: 'application/json' };
    if (opts.background) headers['X-Orvane-Background'] = '1';
    if (method !== 'GET') {
      headers['Content-Type'] = 'application/json';
      if (state.me && !opts.noToken) headers['X-CSRF-Token'] = state.me.csrf;
    }
    let res;
    try {
      res = await fetch(BASE + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        credentials: 'same-origin',
        cache: 'no-store',
      });
    } catch (e) {
      return { ok: false, status: 0, body: { result: 'network', message: 'The console cannot be reached.' } };
    }
    let data = {};
    try { data = await res.json(); } catch (e) { data = {}; }
    if (res.status === 401 && data.result === 'signed-out' && !opts.keepPage) {
      signedOut(data.message);
    }
    return { ok: res.ok, status: res.status, body: data };
  }

  function notify(text, good) {
    const n = $('notice');
    if (!n) return;
    n.hidden = false;
    n.textContent = text;
    n.className = 'notice ' + (good ? 'ok' : 'bad');
  }

  // Sends a change and shows what became of it.
  async function act(path, body) {
    const r = await api('POST', path, body || {});
    notify(r.body.message || r.body.result || ('HTTP ' + r.status), r.ok);
    return r;
  }

  function note(id, text) {
    const n = $(id);
    if (!n) return;
    n.hidden = !text;
    n.textContent = text || '';
  }

  // A button that must be pressed twice within a few seconds.
  function armed(button, run) {
    let timer = 0;
    const label = button.textContent;
    button.addEventListener('click', () => {
      if (!button.classList.contains('armed')) {
        button.classList.add('armed');
        button.textContent = 'Really ' + label.toLowerCase() + '?';
        timer = setTimeout(() => { button.classList.remove('armed'); button.textContent = label; }, 4000);
        return;
      }
      clearTimeout(timer);
      button.classList.remove('armed');
      button.textContent = label;
      run();
    });
  }

  // Buttons whose right the account lacks are disabled, with the reason as their title;
  // controls marked data-only are not shown at all without their right.
  function applyRights(root) {
    for (const node of (root || document).querySelectorAll('[data-only]')) {
      if (state.me && state.me.may[node.getAttribute('data-only')] === false) node.hidden = true;
    }
    for (const node of (root || document).querySelectorAll('[data-right]')) {
      const right = node.getAttribute('data-right');
      if (state.me && state.me.may[right] === false) {
        node.disabled = true;
        node.title = state.me.refusals[right] || 'Your account lacks the right.';
      }
    }
  }

  function show(value) {
    return value === undefined || value === null || value === '' || value === '??' ? '-' : String(value);
  }

  function clock(seconds) {
    return new Date(seconds * 1000).toLocaleString();
  }

  function every(ms, run) {
    run();
    return setInterval(() => { if (!document.hidden) run(); }, ms);
  }

  // ---- the dashboard ----

  function drawChart(svg, samples, span) {
    const ns = 'http://www.w3.org/2000/svg';
    const W = 600, H = 220, L = 36, R = 10, T = 10, B = 26;
    while (svg.firstChild) svg.firstChild.remove();
    const add = (tag, attrs, text) => {
      const n = document.createElementNS(ns, tag);
      for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, v);
      if (text !== undefined) n.textContent = text;
      svg.append(n);
      return n;
    };
    const now = Date.now() / 1000;
    const first = samples.length ? samples[0].t : now;
    const from = Math.max(now - span, Math.min(first, now - 3600));
    let top = 4;
    for (const s of samples) top = Math.max(top, s.players, s.max);
    const x = (t) => L + (W - L - R) * (t - from) / Math.max(1, now - from);
    const y = (v) => T + (H - T - B) * (1 - v / top);
    for (let i = 0; i <= 4; i++) {
      const v = Math.round(top * i / 4);
      add('line', { class: 'grid', x1: L, x2: W - R, y1: y(v), y2: y(v) });
      add('text', { x: L - 6, y: y(v) + 4, 'text-anchor': 'end' }, v);
    }
    for (let i = 0; i <= 3; i++) {
      const t = from + (now - from) * i / 3;
      const d = new Date(t * 1000);
      const label = d.getHours().toString().padStart(2, '0') + ':' + d.getMinutes().toString().padStart(2, '0');
      add('text', { x: x(t), y: H - 8, 'text-anchor': i === 0 ? 'start' : i === 3 ? 'end' : 'middle' }, label);
    }
    const maxes = samples.filter((s) => s.max > 0);
    if (maxes.length) {
      const m = maxes[maxes.length - 1].max;
      add('line', { class: 'max', x1: L, x2: W - R, y1: y(m), y2: y(m) });
    }
    if (!samples.length) return;
    const points = samples.map((s) => x(s.t).toFixed(1) + ',' + y(s.players).toFixed(1));
    points.push(x(now).toFixed(1) + ',' + y(samples[samples.length - 1].players).toFixed(1));
    add('polygon', { class: 'area', points: [x(samples[0].t).toFixed(1) + ',' + y(0), ...points, x(now).toFixed(1) + ',' + y(0)].join(' ') });
    add('polyline', { class: 'line', points: points.join(' ') });
  }

  async function refreshStatus() {
    const r = await api('GET', '/api/status', undefined, { background: true });
    if (!r.ok || r.body.summary_result === 'busy') return;
    const s = r.body.summary;
    if (s) {
      note('status-note', s.console === 'Disconnected' ? 'The daemon has no console connection to the game server right now.' : '');
      $('status-name').textContent = s.name || 'Game server';
      $('status-state').textContent = show(s.state);
      $('status-map').textContent = show(s.map);
      $('status-next').textContent = show(s.next_map);
      $('status-idle').textContent = show(s.idle_map);
      $('status-players').textContent = show(s.players_text);
      $('status-teams').textContent = show(s.team_players);
      $('status-scores').textContent = show(s.team_scores);
      $('status-crash').textContent = show(s.last_crash);
      $('status-console').textContent = show(s.console);
      $('status-address').textContent = show(s.address);
      $('status-round').textContent = [show(s.game_mode), show(s.time_remaining), show(s.tickets)].join(', ');
      $('status-pb').textContent = show(s.punkbuster);
    } else {
      const why = r.body.summary_result === 'refused'
        ? r.body.summary_message
        : 'The status summary is not available: ' + (r.body.summary_message || r.body.summary_result);
      note('status-note', why);
      if (r.body.player_count !== undefined) {
        $('status-players').textContent = r.body.player_count + ' (from the player list)';
      }
    }
  }

  async function refreshChart() {
    const r = await api('GET', '/api/history', undefined, { background: true });
    if (!r.ok) return;
    drawChart($('players-chart'), r.body.samples, r.body.span);
    $('chart-note').textContent = r.body.samples.length
      ? 'One sample every ' + r.body.every + ' seconds since you signed in.'
      : 'The first sample comes within ' + r.body.every + ' seconds.';
  }

  // The game server's start, stop and crash change the dashboard at once: the events come
  // on the sign-in's live stream, from the point the page was opened.
  const serverStates = { 'server-started': 'Running', 'server-stopped': 'Stopped', 'server-crashed': 'Stopped' };

  function followServerEvents() {
    const source = new EventSource(BASE + '/api/events?after=' + (state.me.event_seq || 0));
    source.addEventListener('daemon', (m) => {
      const e = JSON.parse(m.data);
      // The page's other parts (the console box) follow the same stream.
      document.dispatchEvent(new CustomEvent('orvane-daemon-event', { detail: e }));
      const now = serverStates[e.name];
      if (!now) return;
      $('status-state').textContent = now;
      $('status-state').setAttribute('data-event', e.name);
      refreshStatus();
    });
    source.addEventListener('end', () => source.close());
    source.addEventListener('superseded', () => source.close());
  }

  function dashboardPage() {
    followServerEvents();
    every(10000, refreshStatus);
    every(30000, refreshChart);
    $('btn-start').addEventListener('click', async () => { await act('/api/server/start'); refreshStatus(); });
    armed($('btn-stop'), async () => { await act('/api/server/stop'); refreshStatus(); });
    $('btn-restart-map').addEventListener('click', async () => { await act('/api/maps/restart'); refreshStatus(); });
  }

  // ---- players ----

  let pending = null;  // the player the action form is about

  async function kick(id, name, reason) {
    return act('/api/players/kick', { id, name, reason });
  }

  async function ban(player, duration, reason) {
    return act('/api/players/ban', {
      id: player.id, name: player.name, address: player.address, keyhash: player.keyhash,
      guid: player.guid, duration, reason,
    });
  }

  function openAction(kind, player) {
    pending = { kind, player };
    $('action-title').textContent = (kind === 'ban' ? 'Ban ' : 'Kick ') + player.name;
    $('action-submit').textContent = kind === 'ban' ? 'Ban' : 'Kick';
    $('action-duration-row').hidden = kind !== 'ban';
    $('action-reason').value = '';
    $('action-form').hidden = false;
    $('action-reason').focus();
  }

  async function refreshPlayers() {
    const r = await api('GET', '/api/players', undefined, { background: true });
    const body = $('players-table').tBodies[0];
    if (!r.ok) {
      if (r.body.result !== 'busy') {
        note('players-note', r.body.message || r.body.result);
        body.replaceChildren();
      }
      return;
    }
    note('players-note', '');
    const rows = r.body.players.map((p) => {
      const actions = el('td', { class: 'actions' },
        el('button', { type: 'button', class: 'kick', text: 'Kick', 'data-right': 'kick', onclick: () => openAction('kick', p) }),
        el('button', { type: 'button', class: 'ban danger', text: 'Ban', 'data-right': 'ban', onclick: () => openAction('ban', p) }));
      return el('tr', { class: 'team-' + (/^(1|axis)$/i.test(p.team) ? '1' : /^(2|allied)$/i.test(p.team) ? '2' : 'x'), 'data-id': p.id, 'data-name': p.name },
        el('td', { text: p.name }), el('td', { text: show(p.team) }), el('td', { text: show(p.score) }),
        el('td', { text: show(p.kills) + ' / ' + show(p.deaths) }), el('td', { text: show(p.ping) }),
        el('td', { text: show(p.address) }), actions);
    });
    body.replaceChildren(...rows);
    applyRights(body);
    $('players-empty').hidden = rows.length > 0;
  }

  function playersPage() {
    if (!state.me.may.players) note('players-note', state.me.refusals.players);
    every(5000, refreshPlayers);
    $('action-cancel').addEventListener('click', () => { $('action-form').hidden = true; pending = null; });
    $('action-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      if (!pending) return;
      const { kind, player } = pending;
      const reason = $('action-reason').value;
      $('action-form').hidden = true;
      pending = null;
      if (kind === 'ban') await ban(player, Number($('action-duration').value), reason);
      else await kick(player.id, player.name, reason);
      refreshPlayers();
    });
  }

  // ---- chat and events ----

  function eventLine(e) {
    const chat = e.name === 'console-line' && /^\[(ALL|TEAM)\]/.test(e.text);
    const admin = e.name !== 'console-line';
    // What this console's people said or sent, with their account name.
    const own = (e.name === 'chat-sent' || e.name === 'server-message-sent' || e.name === 'console-command-sent') && e.text;
    const t = new Date(e.time * 1000);
    return el('li', { class: own ? 'chat own' : chat ? 'chat' : admin ? 'admin' : '', 'data-seq': e.seq, 'data-time': e.time },
      el('time', { text: t.toDateString() === new Date().toDateString() ? t.toLocaleTimeString() : t.toLocaleString() }),
      el('span', { class: 'kind', text: e.name === 'console-line' ? 'game' : (e.name || ('0x' + e.code.toString(16))) }),
      el('span', { class: 'text', text: e.text }));
  }

  function chatPage() {
    const list = $('event-list');
    const live = $('live-state');
    let last = 0;
    // The recent chat from the console's history comes first, then the live stream (which
    // starts with what this sign-in has heard already). A line of the stream that is one
    // of the history's lines, said within a few seconds of it, is not shown twice; one
    // older than the lines shown goes where its time puts it.
    const past = [];
    const heardBefore = (e) => {
      if (e.name !== 'console-line') return false;
      const i = past.findIndex((p) => p.text === e.text && Math.abs(p.time - e.time) <= 10);
      if (i < 0) return false;
      past.splice(i, 1);
      return true;
    };
    const place = (li, time) => {
      let before = null;
      for (let n = list.lastElementChild; n && Number(n.getAttribute('data-time')) > time; n = n.previousElementSibling) before = n;
      list.insertBefore(li, before);
    };
    let source = null;
    const follow = () => {
      source = new EventSource(BASE + '/api/events?after=0');
      source.addEventListener('hello', () => { live.textContent = 'live'; live.className = 'on'; });
      source.addEventListener('daemon', (m) => {
        const e = JSON.parse(m.data);
        if (e.seq <= last) return;
        last = e.seq;
        // The daemon's own answer to a chat line or a console command has no text: the line
        // itself follows it.
        if ((e.name === 'chat-sent' || e.name === 'server-message-sent' || e.name === 'console-command-sent') && !e.text) return;
        if (heardBefore(e)) return;
        const stick = list.scrollTop + list.clientHeight >= list.scrollHeight - 20;
        place(eventLine(e), e.time);
        while (list.children.length > 500) list.firstChild.remove();
        if (stick) list.scrollTop = list.scrollHeight;
      });
      source.addEventListener('end', (m) => {
        source.close();
        let message = '';
        try { message = JSON.parse(m.data).message; } catch (e) { message = ''; }
        signedOut(message);
      });
      source.addEventListener('superseded', () => {
        source.close();
        live.className = 'off';
        live.textContent = 'paused: newer pages follow the events - reload to follow them here';
      });
      source.addEventListener('error', () => {
        if (source.readyState === EventSource.CLOSED && live.className === 'off') return;
        live.className = 'off';
        live.textContent = source.readyState === EventSource.CLOSED
          ? 'closed - reload to try again' : 'reconnecting';
      });
    };
    api('GET', '/api/history/chat/recent?n=50', undefined, { background: true, keepPage: true }).then((r) => {
      for (const l of (r.ok ? r.body.lines : [])) {
        const text = (l.kind === 'team' ? '[TEAM] ' : '[ALL] ') + l.player + ': ' + l.text;
        const li = eventLine({ seq: 0, time: l.time, name: 'console-line', code: 0, text });
        li.classList.add('past');
        list.append(li);
        past.push({ text, time: l.time });
      }
      list.scrollTop = list.scrollHeight;
      follow();
    });
    $('only-chat').addEventListener('change', (e) => { document.body.classList.toggle('only-chat', e.target.checked); });
    $('chat-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      const text = $('chat-text').value.trim();
      if (!text) return;
      const r = await act('/api/chat', { text, kind: $('chat-kind').value });
      if (r.ok) $('chat-text').value = '';
    });
  }

  // ---- maps ----

  function mapsPage() {
    const choice = $('map-choice');
    const selected = () => choice.value;
    const load = async () => {
      const r = await api('GET', '/api/maps');
      if (!r.ok) { note('maps-note', r.body.message || r.body.result); return; }
      note('maps-note', r.body.rotation_result === 'ok' ? '' : 'The rotation: ' + r.body.rotation_message);
      $('rotation-text').value = r.body.rotation_text;
      $('idle-map').textContent = show(r.body.rotation.idle);
      // Only what is installed is offered: a combo of the rotation that is not installed
      // is no choice for a map change.
      const combos = new Set();
      for (const m of r.body.maps) for (const mode of m.modes) combos.add(m.map + ' ' + mode + ' ' + m.mod);
      const installed = (c) => combos.has(c) || [...combos].some((i) => i.toLowerCase() === c.toLowerCase());
      if (r.body.maps_result !== 'ok') note('maps-note', 'The installed maps: ' + (r.body.maps_message || r.body.maps_result));
      const keep = choice.value;
      choice.replaceChildren(...[...combos].sort().map((c) => el('option', { value: c, text: c })));
      if (keep) choice.value = keep;
      const list = $('rotation-list');
      list.replaceChildren(...r.body.rotation.rotation.map((c) => installed(c)
        ? el('li', {},
          el('span', { text: c }),
          el('button', { type: 'button', text: 'play now', onclick: () => act('/api/maps/change', { map: c }) }),
          el('button', { type: 'button', text: 'set next', onclick: () => act('/api/maps/next', { map: c }) }))
        : el('li', { class: 'missing' }, el('span', { text: c }), el('span', { class: 'why', text: 'not installed' }))));
    };
    // The rotation is checked before it is stored; lines that are not right are listed,
    // and only a second, explicit "save anyway" stores it as it is.
    const problems = $('rotation-problems');
    const anyway = $('btn-save-rotation-anyway');
    const save = async (confirm) => {
      const r = await act('/api/maps/rotation', { text: $('rotation-text').value, confirm });
      const bad = r.body.problems || [];
      const unsaved = r.body.result === 'check';
      problems.hidden = !bad.length;
      problems.replaceChildren(...bad.map((p) => el('li', {},
        el('span', { class: 'line', text: p.line ? 'line ' + p.line + ': ' : '' }),
        el('code', { text: p.text }), ' ', el('span', { class: 'why', text: p.why }))));
      anyway.hidden = !unsaved;
      if (!unsaved) load();
    };
    $('rotation-text').addEventListener('input', () => { anyway.hidden = true; });
    if (!state.me.may.maps) {
      note('maps-note', state.me.refusals.maps);
      for (const b of document.querySelectorAll('main button')) { b.disabled = true; b.title = state.me.refusals.maps; }
      return;
    }
    load();
    $('btn-change-map').addEventListener('click', () => act('/api/maps/change', { map: selected() }));
    $('btn-set-next').addEventListener('click', () => act('/api/maps/next', { map: selected() }));
    $('btn-set-idle').addEventListener('click', async () => { await act('/api/maps/idle', { map: selected() }); load(); });
    $('btn-clear-idle').addEventListener('click', async () => { await act('/api/maps/idle', { map: '' }); load(); });
    $('btn-next-map').addEventListener('click', () => act('/api/maps/advance'));
    $('btn-restart-map').addEventListener('click', () => act('/api/maps/restart'));
    $('btn-save-rotation').addEventListener('click', () => save(false));
    anyway.addEventListener('click', () => save(true));
  }

  // ---- bans ----

  function expiry(ban) {
    if (!ban.expires) return 'permanent';
    const left = ban.expires - Date.now() / 1000;
    const when = clock(ban.expires);
    if (left <= 0) return when + ' (due)';
    const hours = Math.floor(left / 3600);
    return when + ' (in ' + (hours >= 48 ? Math.floor(hours / 24) + ' days' : hours >= 1 ? hours + ' h' : Math.ceil(left / 60) + ' min') + ')';
  }

  function bansPage() {
    const load = async () => {
      const r = await api('GET', '/api/bans');
      const body = $('bans-table').tBodies[0];
      if (!r.ok) { note('bans-note', r.body.message || r.body.result); body.replaceChildren(); return; }
      note('bans-note', r.body.message);
      body.replaceChildren(...r.body.bans.map((b) => el('tr', {},
        el('td', { text: b.name }), el('td', { text: show(b.address) }), el('td', { text: show(b.keyhash) }),
        el('td', { text: b.admin }), el('td', { text: b.banned_at ? clock(b.banned_at) : '-' }),
        el('td', { text: expiry(b) }), el('td', { text: b.reason }),
        el('td', { class: 'actions' }, el('button', {
          type: 'button', text: 'Unban', 'data-right': 'unban',
          onclick: async () => { await act('/api/bans/remove', { name: b.name, address: b.address, keyhash: b.keyhash, guid: b.guid }); load(); },
        })))));
      applyRights(body);
      $('bans-empty').hidden = r.body.bans.length > 0;
    };
    load();
    $('btn-refresh-bans').addEventListener('click', load);
  }

  // ---- the log ----

  function logPage() {
    const load = async (background) => {
      const r = await api('GET', '/api/log', undefined, { background });
      if (!r.ok) { if (r.body.result !== 'busy') note('log-note', r.body.message || r.body.result); return; }
      note('log-note', '');
      const pre = $('log-text');
      const stick = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 20;
      pre.textContent = r.body.text;
      if (stick) pre.scrollTop = pre.scrollHeight;
    };
    load(false);
    setInterval(() => { if ($('log-follow').checked && !document.hidden) load(true); }, 10000);
    $('btn-refresh-log').addEventListener('click', () => load(false));
  }

  // ---- settings ----

  function settingsPage() {
    const load = async () => {
      const r = await api('GET', '/api/settings');
      if (!r.ok) { note('settings-note', r.body.message || r.body.result); return; }
      note('settings-note', '');
      $('settings-text').value = r.body.text;
    };
    load();
    $('btn-load-settings').addEventListener('click', load);
    $('settings-file').addEventListener('change', async (e) => {
      const file = e.target.files[0];
      if (file) $('settings-text').value = await file.text();
    });
    armed($('btn-upload-settings'), () => act('/api/settings', { text: $('settings-text').value }));
  }

  // ---- signing in ----

  async function loginPage() {
    const message = $('login-message');
    const ended = new URLSearchParams(location.search).get('ended');
    if (ended) { message.hidden = false; message.textContent = ended; }
    let token = '';
    const fresh = async () => {
      const r = await api('GET', '/api/login-token', undefined, { keepPage: true });
      token = r.body.token || '';
    };
    await fresh();
    document.body.setAttribute('data-ready', '1');
    $('login-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      $('login-submit').disabled = true;
      const user = $('login-user').value;
      const password = $('login-password').value;
      const r = await fetch(BASE + '/api/login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': token, Accept: 'application/json' },
        body: JSON.stringify({ user, password }),
        credentials: 'same-origin',
        cache: 'no-store',
      }).then(async (res) => ({ ok: res.ok, body: await res.json().catch(() => ({})) }))
        .catch(() => ({ ok: false, body: { message: 'The console cannot be reached.' } }));
      if (r.ok) { location.href = BASE + '/dashboard'; return; }
      message.hidden = false;
      message.className = 'notice bad';
      message.textContent = r.body.message || 'The sign-in failed.';
      $('login-password').value = '';
      $('login-submit').disabled = false;
      await fresh();
    });
  }

  // ---- the overview of several servers (no sign-in: what the monitoring links know) ----

  function sparkline(samples) {
    const ns = 'http://www.w3.org/2000/svg';
    const W = 160, H = 32;
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 ' + W + ' ' + H);
    svg.setAttribute('class', 'spark');
    svg.setAttribute('preserveAspectRatio', 'none');
    svg.setAttribute('role', 'img');
    svg.setAttribute('aria-label', 'players over the last minutes');
    const base = document.createElementNS(ns, 'line');
    for (const [k, v] of Object.entries({ class: 'base', x1: 1, x2: W - 1, y1: H - 1, y2: H - 1 })) base.setAttribute(k, v);
    svg.append(base);
    if (samples.length === 1) samples = [samples[0], { t: samples[0].t + 1, players: samples[0].players }];
    if (samples.length) {
      const top = Math.max(1, ...samples.map((p) => p.players));
      const first = samples[0].t, last = samples[samples.length - 1].t;
      const x = (t) => (last > first ? (t - first) / (last - first) : 1) * (W - 2) + 1;
      const y = (v) => H - 2 - (v / top) * (H - 4);
      const line = document.createElementNS(ns, 'polyline');
      line.setAttribute('points', samples.map((p) => x(p.t).toFixed(1) + ',' + y(p.players).toFixed(1)).join(' '));
      svg.append(line);
    }
    return svg;
  }

  function ago(seconds) {
    if (seconds < 120) return seconds + ' s ago';
    if (seconds < 7200) return Math.round(seconds / 60) + ' min ago';
    if (seconds < 172800) return Math.round(seconds / 3600) + ' h ago';
    return Math.round(seconds / 86400) + ' days ago';
  }

  function serverCard(s) {
    let state = 'unreachable', stateText = 'Unreachable';
    if (s.up && s.state) {
      state = s.state === 'Running' ? 'running' : 'stopped';
      stateText = s.state === 'Running' ? 'Running' : 'Stopped';
      if (s.restart_loop) { state = 'bad'; stateText = 'Stopped: restart loop'; }
    } else if (s.up) {
      state = 'unknown'; stateText = 'No status from the daemon yet';
    } else if (!s.monitored) {
      state = 'unknown'; stateText = 'Not monitored';
    } else if (s.reachable) {
      state = 'unknown'; stateText = 'Monitoring link not logged in';
    }
    const players = s.players === null || s.players === undefined ? '--' : String(s.players);
    const max = s.max_players === null || s.max_players === undefined ? '??' : String(s.max_players);
    const crash = s.last_crash_ago === null || s.last_crash_ago === undefined ? 'none known' : ago(s.last_crash_ago);
    const card = el('section', { class: 'panel server ' + state, 'data-server': s.name },
      el('h2', {}, el('a', { href: s.href, text: s.name })),
      el('p', { class: 'muted title', text: s.title || s.daemon }),
      el('p', { class: 'state', 'data-field': 'state', text: stateText }),
      s.up || !s.problem ? '' : el('p', { class: 'problem', 'data-field': 'problem', text: s.problem }),
      el('dl', { class: 'facts' },
        el('dt', { text: 'Map' }), el('dd', { 'data-field': 'map', text: s.up && s.map ? s.map : '--' }),
        el('dt', { text: 'Players' }), el('dd', { 'data-field': 'players', text: s.up && s.state ? players + ' of ' + max : '--' }),
        el('dt', { text: 'Console' }), el('dd', { 'data-field': 'console', text: s.up && s.console ? s.console : '--' }),
        el('dt', { text: 'Last crash' }), el('dd', { 'data-field': 'crash', text: crash })),
      sparkline(s.samples || []),
      el('p', {}, el('a', { class: 'button', href: s.href, text: 'Open console' })));
    return card;
  }

  async function overviewPage() {
    const box = $('servers');
    const load = async () => {
      const r = await api('GET', '/api/overview', undefined, { background: true, keepPage: true });
      if (!r.ok) { notify(r.body.message || 'The console cannot be reached.', false); return; }
      $('notice').hidden = true;
      box.replaceChildren(...r.body.servers.map(serverCard));
      document.body.setAttribute('data-ready', '1');
    };
    await load();
    setInterval(load, 3000);
  }

  // ---- every signed-in page ----

  // Switches marked data-url keep their state in the URL, so a reload shows the same view.
  function keepInUrl() {
    for (const box of document.querySelectorAll('input[type=checkbox][data-url]')) {
      const name = box.getAttribute('data-url');
      const given = new URLSearchParams(location.search).get(name);
      if (given !== null && (given === '1') !== box.checked) {
        box.checked = given === '1';
        box.dispatchEvent(new Event('change'));
      }
      box.addEventListener('change', () => {
        const params = new URLSearchParams(location.search);
        if (box.checked === box.defaultChecked) params.delete(name);
        else params.set(name, box.checked ? '1' : '0');
        const query = params.toString();
        history.replaceState(null, '', location.pathname + (query ? '?' + query : ''));
      });
    }
  }

  async function start() {
    const page = document.body.getAttribute('data-page');
    if (page === 'login') { loginPage(); return; }
    if (page === 'overview') { overviewPage(); return; }
    const r = await api('GET', '/api/me');
    if (!r.ok) return;
    state.me = r.body;
    // The account's name leads to the change of its own password.
    $('who-user').replaceChildren(el('a', { href: BASE + '/accounts#password-form', text: state.me.user }));
    $('who-user').title = state.me.access_text + ' - change your password';
    // Pages whose right the account lacks are left out of the navigation.
    for (const a of document.querySelectorAll('nav a[data-need]')) {
      if (state.me.may[a.getAttribute('data-need')] === false) a.hidden = true;
    }
    for (const a of document.querySelectorAll('nav a')) {
      if (a.getAttribute('data-page') === page) a.classList.add('current');
    }
    $('menu-button').addEventListener('click', () => {
      const open = $('nav').classList.toggle('open');
      $('menu-button').setAttribute('aria-expanded', String(open));
    });
    $('sign-out').addEventListener('click', async () => {
      const out = await api('POST', '/api/logout', {}, { keepPage: true });
      signedOut(out.body.message || 'Signed out.');
    });
    applyRights(document);
    const pages = { dashboard: dashboardPage, players: playersPage, chat: chatPage, maps: mapsPage, bans: bansPage, log: logPage, settings: settingsPage };
    // The admin panel's pages (panel.js) come on top of these, and may take one over.
    Object.assign(pages, window.orvanePanelPages || {});
    if (pages[page]) pages[page]();
    // The game's further controls (commands.js) join the pages they belong to.
    const extras = window.orvaneCommandPages || {};
    if (extras[page]) extras[page]();
    keepInUrl();
    document.body.setAttribute('data-ready', '1');
  }

  // For people who script the console from the browser's developer tools.
  window.orvane = { api, act, kick, ban };
  // The helpers the panel's pages (panel.js) share with these.
  window.orvaneKit = { api, act, note, notify, el, armed, applyRights, show, clock, every, eventLine, me: () => state.me };

  document.addEventListener('DOMContentLoaded', start);
})();
