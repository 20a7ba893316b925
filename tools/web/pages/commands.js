// The game's further controls, each on the page it belongs to: pause, the game port and
// the console box on the dashboard, the whole ban list (a file, clearing, the game's ban
// files) on the bans page, the connected clients on the accounts page, PunkBuster's
// configuration on the settings page and the installed mods on the maps page. Controls
// whose right the account lacks are not shown (data-only); the daemon checks every right
// again.
'use strict';

(() => {
  const kit = window.orvaneKit;
  const $ = (id) => document.getElementById(id);
  const { api, act, note, el } = kit;
  const may = (right) => kit.me().may[right] !== false;

  // A file input and its upload button: the button is armed once a file was chosen.
  function fileUpload(input, button, path, after) {
    let text = null;
    input.addEventListener('change', async () => {
      const file = input.files[0];
      text = file ? await file.text() : null;
      button.disabled = text === null;
    });
    kit.armed(button, async () => {
      if (text === null) return;
      const r = await act(path, { text });
      if (r.ok) { input.value = ''; text = null; button.disabled = true; }
      if (after) after();
    });
  }

  // ---- the dashboard: pause, the game port, the console ----

  async function refreshAddress() {
    const r = await api('GET', '/api/server/address', undefined, { background: true });
    if (r.body.result === 'busy') return;
    $('status-game-address').textContent = r.ok
      ? r.body.port + (r.body.internet ? ' (an internet server)' : ' (a LAN server)')
      : (r.body.message || r.body.result);
  }

  function dashboard() {
    if (may('address')) kit.every(30000, refreshAddress);
    if (may('pause')) $('btn-pause').addEventListener('click', () => act('/api/server/pause'));
    if (!may('console')) return;
    // The game's answer comes as console lines on the sign-in's event stream, which the
    // dashboard follows: the box shows its lines from the first command it sent on.
    const out = $('console-output');
    let following = false;
    document.addEventListener('orvane-daemon-event', (m) => {
      const e = m.detail;
      if (!following || (e.name !== 'console-line' && !(e.name === 'console-command-sent' && e.text))) return;
      const stick = out.scrollTop + out.clientHeight >= out.scrollHeight - 20;
      out.append(kit.eventLine(e));
      while (out.children.length > 200) out.firstChild.remove();
      if (stick) out.scrollTop = out.scrollHeight;
    });
    $('console-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      const text = $('console-text').value;
      if (!text.trim()) return;
      following = true;
      const r = await act('/api/console', { text });
      if (r.ok) $('console-text').value = '';
    });
  }

  // ---- the bans page: the whole list ----

  function bans() {
    const reload = () => $('btn-refresh-bans').click();
    if (may('upload_bans')) {
      fileUpload($('bans-file'), $('btn-upload-bans'), '/api/bans/upload', reload);
    }
    if (may('clear_bans')) {
      kit.armed($('btn-clear-bans'), async () => { await act('/api/bans/clear', { confirm: true }); reload(); });
    }
    if (may('ban_sync')) {
      $('btn-ban-sync-check').addEventListener('click', () => act('/api/bans/sync', { mode: 'check' }));
      kit.armed($('btn-ban-sync-to'), () => act('/api/bans/sync', { mode: 'to' }));
      kit.armed($('btn-ban-sync-from'), async () => { await act('/api/bans/sync', { mode: 'from' }); reload(); });
    }
  }

  // ---- the accounts page: the connected clients ----

  function accounts() {
    if (!may('clients')) return;
    const body = $('clients-table').tBodies[0];
    const draw = (clients, mayDisconnect) => {
      body.replaceChildren(...clients.map((c) => el('tr', { 'data-slot': c.slot, 'data-user': c.user },
        el('td', { text: c.slot, 'data-label': 'Slot' }),
        el('td', { text: c.user + (c.self ? ' (this sign-in)' : ''), 'data-label': 'Account' }),
        el('td', { text: c.address, 'data-label': 'Address' }),
        el('td', { text: kit.show(c.last_command), 'data-label': 'Last command' }),
        el('td', { class: 'actions' }, mayDisconnect && !c.self ? el('button', {
          type: 'button', class: 'disconnect danger', text: 'Disconnect',
          onclick: async () => {
            const r = await act('/api/clients/disconnect', { slot: c.slot, address: c.address });
            if (r.body.clients && r.body.clients.length) draw(r.body.clients, mayDisconnect);
            else load();
          },
        }) : ''))));
    };
    const load = async () => {
      const r = await api('GET', '/api/clients');
      if (!r.ok) { if (r.body.result !== 'busy') note('clients-note', r.body.message || r.body.result); return; }
      note('clients-note', r.body.may_disconnect ? '' : r.body.refusal);
      draw(r.body.clients, r.body.may_disconnect);
    };
    $('btn-refresh-clients').addEventListener('click', load);
    load();
  }

  // ---- the settings page: PunkBuster ----

  function settings() {
    if (!may('punkbuster')) return;
    fileUpload($('pb-file'), $('btn-upload-pb'), '/api/punkbuster');
    $('btn-pb-save').addEventListener('click', () => act('/api/punkbuster/save'));
    $('btn-pb-load').addEventListener('click', () => act('/api/punkbuster/load'));
  }

  // ---- the maps page: the installed mods ----

  async function maps() {
    if (!may('mods')) return;
    const r = await api('GET', '/api/mods');
    if (!r.ok) { note('mods-note', r.body.message || r.body.result); return; }
    note('mods-note', r.body.mods.length ? '' : 'The daemon found no mods.');
    $('mods-list').replaceChildren(...r.body.mods.map((m) => el('li', { text: m })));
  }

  window.orvaneCommandPages = { dashboard, bans, accounts, settings, maps };
})();
