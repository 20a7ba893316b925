// The history pages: players over the last day or week, rounds per map, and the chat log
// with its search. The view and its choices live in the URL, so that a reload or a link
// shows the same; texts from the history are put into the page as text, never as markup.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const api = (path) => window.orvane.api('GET', path);

  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = value;
      else node.setAttribute(key, value);
    }
    for (const child of children) node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    return node;
  }

  function note(text) {
    const n = $('history-note');
    n.hidden = !text;
    n.textContent = text || '';
  }

  // The answer's own sentence (a missing right names it), or what went wrong.
  function failure(r) {
    return r.body.message || ('The request failed (HTTP ' + r.status + ').');
  }

  const params = () => new URLSearchParams(location.search);

  function go(changes, replace) {
    const p = params();
    for (const [k, v] of Object.entries(changes)) {
      if (v === '' || v === undefined || v === null) p.delete(k); else p.set(k, v);
    }
    const url = location.pathname + '?' + p.toString();
    if (replace) history.replaceState(null, '', url); else history.pushState(null, '', url);
    render();
  }

  function pad(n) { return String(n).padStart(2, '0'); }
  function localInput(seconds) {
    const d = new Date(seconds * 1000);
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + 'T' + pad(d.getHours()) + ':' + pad(d.getMinutes());
  }
  function fromInput(value) {
    if (!value) return '';
    const t = new Date(value).getTime();
    return Number.isFinite(t) ? String(Math.floor(t / 1000)) : '';
  }
  function when(seconds) { return new Date(seconds * 1000).toLocaleString(); }
  function length(seconds) {
    const h = Math.floor(seconds / 3600), m = Math.floor((seconds % 3600) / 60);
    if (!h && !m) return seconds + ' s';
    return h ? h + ' h ' + pad(m) + ' min' : m + ' min';
  }

  // Links that carry the rest of the URL's state along.
  function linkTabs(attr, name, current) {
    for (const a of document.querySelectorAll('[data-' + attr + ']')) {
      const value = a.getAttribute('data-' + attr);
      const p = params();
      p.set(name, value);
      a.href = location.pathname + '?' + p.toString();
      a.classList.toggle('current', value === current);
      a.onclick = (e) => { e.preventDefault(); go({ [name]: value }); };
    }
  }

  function serverQuery() {
    const s = params().get('server');
    return s ? '&server=' + encodeURIComponent(s) : '';
  }

  // ---- players ----

  function drawChart(svg, data) {
    const ns = 'http://www.w3.org/2000/svg';
    const W = 600, H = 240, L = 36, R = 10, T = 10, B = 28;
    while (svg.firstChild) svg.firstChild.remove();
    const add = (tag, attrs, text) => {
      const n = document.createElementNS(ns, tag);
      for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, v);
      if (text !== undefined) n.textContent = text;
      svg.append(n);
      return n;
    };
    const from = data.from, to = data.to;
    let top = 4;
    for (const p of data.points) top = Math.max(top, p.most, p.max);
    const x = (t) => L + (W - L - R) * (t - from) / Math.max(1, to - from);
    const y = (v) => T + (H - T - B) * (1 - v / top);
    for (let i = 0; i <= 4; i++) {
      const v = Math.round(top * i / 4);
      add('line', { class: 'grid', x1: L, x2: W - R, y1: y(v), y2: y(v) });
      add('text', { x: L - 6, y: y(v) + 4, 'text-anchor': 'end' }, v);
    }
    const week = data.span === 'week';
    const ticks = week ? 7 : 4;
    for (let i = 0; i <= ticks; i++) {
      const t = from + (to - from) * i / ticks;
      const d = new Date(t * 1000);
      const label = week ? d.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric' })
        : pad(d.getHours()) + ':' + pad(d.getMinutes());
      add('text', { x: x(t), y: H - 8, 'text-anchor': i === 0 ? 'start' : i === ticks ? 'end' : 'middle' }, label);
    }
    const maxes = data.points.filter((p) => p.max > 0);
    if (maxes.length) {
      const m = maxes[maxes.length - 1].max;
      add('line', { class: 'max', x1: L, x2: W - R, y1: y(m), y2: y(m) });
    }
    // Runs of consecutive steps are drawn as one line; a gap (no samples) breaks it.
    let run = [];
    const flush = () => {
      if (!run.length) return;
      const pts = run.map((p) => x(p.t + data.step / 2).toFixed(1) + ',' + y(p.avg).toFixed(1));
      if (run.length === 1) {
        add('circle', { class: 'line', cx: x(run[0].t + data.step / 2), cy: y(run[0].avg), r: 2 });
      } else {
        const x0 = x(run[0].t + data.step / 2).toFixed(1), x1 = x(run[run.length - 1].t + data.step / 2).toFixed(1);
        add('polygon', { class: 'area', points: [x0 + ',' + y(0), ...pts, x1 + ',' + y(0)].join(' ') });
        add('polyline', { class: 'line', points: pts.join(' ') });
      }
      run = [];
    };
    for (const p of data.points) {
      if (run.length && p.t - run[run.length - 1].t > data.step) flush();
      run.push(p);
    }
    flush();
  }

  async function playersView() {
    const span = params().get('span') === 'week' ? 'week' : 'day';
    linkTabs('span', 'span', span);
    const r = await api('/api/history/players?span=' + span + serverQuery());
    if (!r.ok) { note(failure(r)); drawChart($('history-chart'), { from: 0, to: 1, span, step: 1, points: [] }); return; }
    drawChart($('history-chart'), r.body);
    const pts = r.body.points;
    if (!pts.length) {
      $('players-summary').textContent = 'No samples in this time yet: one is taken every 30 seconds.';
      return;
    }
    let most = 0, at = 0, sum = 0, n = 0;
    for (const p of pts) {
      if (p.most > most) { most = p.most; at = p.t; }
      sum += p.avg; n++;
    }
    $('players-summary').textContent = 'Most players: ' + most + ' (' + when(at) + '); on average ' +
      (sum / n).toFixed(1) + ' while the server was watched. Steps of ' + (r.body.step / 60) + ' minutes.';
  }

  // ---- rounds ----

  async function roundsView() {
    const since = ['day', 'week', 'month', 'all'].includes(params().get('since')) ? params().get('since') : 'week';
    linkTabs('since', 'since', since);
    const body = document.querySelector('#rounds-table tbody');
    const recent = $('recent-rounds');
    body.replaceChildren();
    recent.replaceChildren();
    const r = await api('/api/history/rounds?since=' + since + serverQuery());
    if (!r.ok) { note(failure(r)); return; }
    for (const m of r.body.maps) {
      body.append(el('tr', {}, el('td', { text: m.map }), el('td', { text: m.mode }), el('td', { text: m.mod }),
        el('td', { text: m.rounds }), el('td', { text: length(m.seconds) }),
        el('td', { text: m.players.toFixed(1) }), el('td', { text: when(m.last) })));
    }
    $('rounds-empty').hidden = r.body.maps.length > 0;
    for (const x of r.body.recent) {
      recent.append(el('li', {}, el('time', { text: when(x.end) }),
        el('span', { class: 'kind', text: length(x.end - x.start) }),
        el('span', { class: 'text', text: [x.map, x.mode, x.mod].filter(Boolean).join(' ') +
          ' - ' + x.players + ' players' + (x.scores ? ', scores ' + x.scores : '') +
          (x.tickets ? ', tickets ' + x.tickets : '') })));
    }
  }

  // ---- chat ----

  function chatLine(l) {
    return el('li', { class: 'chat ' + l.kind, 'data-id': l.id },
      el('time', { text: when(l.time) }),
      el('span', { class: 'kind', text: l.kind }),
      el('span', { class: 'speaker', text: l.player }),
      el('span', { class: 'text', text: l.text }));
  }

  let older = 0;  // the id the "Older lines" button continues before

  async function loadChat(before) {
    const p = params();
    const q = new URLSearchParams();
    for (const k of ['text', 'player', 'from', 'to', 'server']) if (p.get(k)) q.set(k, p.get(k));
    q.set('limit', '100');
    if (before) q.set('before', String(before));
    const r = await api('/api/history/chat?' + q.toString());
    const list = $('chat-results');
    if (!before) list.replaceChildren();
    if (!r.ok) { note(failure(r)); $('chat-older').hidden = true; return; }
    for (const l of r.body.lines) list.append(chatLine(l));
    older = r.body.lines.length ? r.body.lines[r.body.lines.length - 1].id : 0;
    $('chat-older').hidden = !r.body.more;
    $('chat-count').textContent = list.children.length
      ? list.children.length + (r.body.more ? '+' : '') + ' lines, the newest first.'
      : 'No line matches.';
  }

  function chatView() {
    const p = params();
    $('search-text').value = p.get('text') || '';
    $('search-player').value = p.get('player') || '';
    $('search-from').value = p.get('from') ? localInput(Number(p.get('from'))) : '';
    $('search-to').value = p.get('to') ? localInput(Number(p.get('to'))) : '';
    loadChat(0);
  }

  function wireChat() {
    $('chat-search').addEventListener('submit', (e) => {
      e.preventDefault();
      go({ text: $('search-text').value.trim(), player: $('search-player').value.trim(),
        from: fromInput($('search-from').value), to: fromInput($('search-to').value) });
    });
    $('search-yesterday').addEventListener('click', () => {
      const d = new Date();
      d.setHours(0, 0, 0, 0);
      const to = Math.floor(d.getTime() / 1000);
      d.setDate(d.getDate() - 1);
      go({ from: String(Math.floor(d.getTime() / 1000)), to: String(to),
        text: $('search-text').value.trim(), player: $('search-player').value.trim() });
    });
    $('search-clear').addEventListener('click', () => go({ text: '', player: '', from: '', to: '' }));
    $('chat-older').addEventListener('click', () => loadChat(older));
  }

  // ---- the page ----

  const views = { players: playersView, rounds: roundsView, chat: chatView };

  let offNote = '';

  function render() {
    note(offNote);
    let view = params().get('view');
    if (!views[view]) view = 'players';
    for (const a of document.querySelectorAll('[data-view]')) {
      const p = params();
      p.set('view', a.getAttribute('data-view'));
      for (const k of ['span', 'since', 'text', 'player', 'from', 'to', 'before']) p.delete(k);
      a.href = location.pathname + '?' + p.toString();
      a.classList.toggle('current', a.getAttribute('data-view') === view);
    }
    for (const name of Object.keys(views)) $('view-' + name).hidden = name !== view;
    views[view]();
  }

  async function servers() {
    const r = await api('/api/history/info');
    if (!r.ok) return;
    if (!r.body.on) offNote = 'The console keeps no history: ' + (r.body.message || 'it is not open.');
    else if (r.body.last_error) offNote = 'The history could not store everything: ' + r.body.last_error;
    if (r.body.on) {
      const mib = (b) => (b / 1048576).toFixed(1) + ' MiB';
      $('history-size').textContent = 'The history file holds ' + mib(r.body.file_bytes) + ' of at most ' +
        mib(r.body.max_bytes) + '; the oldest rows make room for new ones.';
    }
    const list = r.body.servers.includes(r.body.server) ? r.body.servers : [r.body.server, ...r.body.servers];
    if (list.length < 2) return;
    const select = $('history-server');
    const chosen = params().get('server') || r.body.server;
    for (const s of list) select.append(el('option', { value: s, text: s }));
    select.value = chosen;
    select.closest('label').hidden = false;
    select.addEventListener('change', () => go({ server: select.value === r.body.server ? '' : select.value }));
  }

  function start() {
    if (document.body.getAttribute('data-page') !== 'history' || !window.orvane) return;
    wireChat();
    window.addEventListener('popstate', render);
    for (const a of document.querySelectorAll('[data-view]')) {
      a.addEventListener('click', (e) => { e.preventDefault(); history.pushState(null, '', a.href); render(); });
    }
    servers().then(render);
  }

  document.addEventListener('DOMContentLoaded', start);
})();
