// The connection pane's device part: the pairing code with its countdown (or the wait for the iPad
// once the Mac confirmed), the connected iPad with its disconnect and forget buttons, and one row per
// cable and iPad with the buttons the snapshot allows. Rows, codes and the connected iPad are named
// back to the app only by the ids the snapshot gave them; every name is set as text.
'use strict';

(() => {
  const { el, setText, slot, card, button } = QC.dom;
  const { post, on } = QC.bridge;
  const transportNames = QC.transportNames;
  const wiredStates = {
    waitingForApp: 'Open Quillcast on the iPad',
    connecting: 'Connecting…',
    disconnected: 'Paused',
  };
  const root = slot('connection', 'devices');

  // --- Pairing code.
  const pairing = card('Pairing');
  pairing.card.id = 'pairing';
  const pairingName = el('div', { className: 'status-line', attrs: { id: 'pairing-name' } });
  const pairingCode = el('div', { className: 'status-line', attrs: { id: 'pairing-code', 'aria-live': 'polite' } });
  const pairingNote = el('div', { className: 'note', attrs: { id: 'pairing-note' } });
  const confirm = button('Codes Match', () => pairingID && post('confirm', { id: pairingID }), 'primary');
  confirm.id = 'pairing-confirm';
  const cancel = button('Cancel', () => pairingID && post('cancel', { id: pairingID }), 'quiet');
  cancel.id = 'pairing-cancel';
  pairing.body.append(pairingName, pairingCode, pairingNote, el('div', { className: 'inline' }, [confirm, cancel]));
  pairing.card.hidden = true;
  let pairingID = null;
  let pairingShown = null;
  let countdown = null;

  function showCountdown() {
    if (!pairingShown) return;
    if (pairingShown.confirmed) {
      setText(pairingNote, 'Waiting for the iPad to confirm…');
      confirm.hidden = true;
      return;
    }
    const left = Math.max(0, Math.ceil((pairingShown.expires - Date.now()) / 1000));
    confirm.hidden = false;
    confirm.disabled = left === 0;
    setText(pairingNote, left === 0 ? 'The code has expired.' : `Check that the iPad shows the same code. ${left} s left.`);
  }

  function showPairing(shown) {
    pairing.card.hidden = !shown;
    pairingShown = shown || null;
    pairingID = shown ? shown.id : null;
    if (!shown) {
      if (countdown !== null) clearInterval(countdown);
      countdown = null;
      return;
    }
    setText(pairingName, `Pair with ${shown.name}`);
    setText(pairingCode, shown.code);
    showCountdown();
    if (countdown === null) countdown = setInterval(showCountdown, 1000);
  }

  // --- Connected iPad.
  const connected = card('Connected iPad');
  connected.card.id = 'connected-device';
  const connectedName = el('div', { className: 'status-line', attrs: { id: 'connected-name' } });
  const disconnect = button('Disconnect', () => generation !== null && post('disconnect', { id: generation }));
  disconnect.id = 'connected-disconnect';
  const forgetConnected = button(
    'Forget This iPad',
    () => generation !== null && post('forgetConnected', { id: generation }),
    'quiet',
  );
  forgetConnected.id = 'connected-forget';
  connected.body.append(connectedName, el('div', { className: 'inline' }, [disconnect, forgetConnected]));
  connected.card.hidden = true;
  let generation = null;

  // --- Device rows.
  const devices = card('iPads');
  devices.card.id = 'devices';
  const list = el('div', { attrs: { id: 'device-list' } });
  const empty = el('div', { className: 'note', attrs: { id: 'devices-empty' } });
  const rescan = button('Search Again', () => post('rescan', {}), 'quiet');
  rescan.id = 'devices-rescan';
  devices.body.append(list, empty, el('div', { className: 'links' }, [rescan]));
  root.append(pairing.card, connected.card, devices.card);
  let rowsShown = '';

  function rowNote(device) {
    if (device.wired) return `USB · ${wiredStates[device.wiredState] || ''}`;
    if (device.pending) return 'Connecting…';
    if (device.current) return 'Connected';
    if (device.repair) return 'Pair again to use this iPad';
    if (device.busy) return 'In use by another Mac';
    const parts = [device.paired ? 'Paired' : 'Not paired'];
    parts.push(device.available ? (device.weakSignal ? 'Weak signal' : 'Nearby') : 'Not nearby');
    return parts.join(' · ');
  }

  function rowButtons(device, connection) {
    const id = device.id;
    const buttons = [];
    const add = (label, action, className = '') => {
      const node = button(label, () => post(action, { id }), className);
      node.dataset.action = action;
      buttons.push(node);
      return node;
    };
    const idle = !connection.busy && !connection.blocked && !connection.pairing;
    if (device.pending) add('Cancel', 'cancelPending', 'quiet');
    if (device.wired) {
      if (device.canConnect) add('Connect', 'reconnect', 'primary').disabled = !idle;
      if (device.canForget) add('Forget', 'forget', 'quiet');
      return buttons;
    }
    if (!device.pending && (!device.paired || device.repair)) {
      const pair = add(device.repair ? 'Pair Again' : 'Pair', 'pair', 'primary');
      pair.disabled = !idle || Boolean(connection.transport) || device.busy;
    }
    // With an iPad routed only a switch over Wi-Fi is offered, and the snapshot says when.
    const connectable = connection.transport ? device.canConnect : !device.pending;
    if (device.paired && !device.repair && !device.current && connectable) {
      add('Connect', 'reconnect').disabled = !idle && !connection.transport;
    }
    if (device.paired && !device.current && !device.pending) add('Forget', 'forget', 'quiet');
    return buttons;
  }

  function showRows(connection) {
    const rows = Array.isArray(connection.devices) ? connection.devices : [];
    const key = JSON.stringify([
      rows, connection.busy, connection.blocked, connection.transport, Boolean(connection.pairing),
      Boolean(connection.connected),
    ]);
    if (key === rowsShown) return;
    rowsShown = key;
    list.replaceChildren(
      ...rows.map((device) => {
        const node = el('div', { className: 'row device', attrs: { 'data-device': device.id } }, [
          el('div', { className: 'row-label' }, [
            el('span', { className: 'device-name', text: device.name }),
            el('div', { className: 'note', text: rowNote(device) }),
          ]),
          el('div', { className: 'row-control inline' }, rowButtons(device, connection)),
        ]);
        node.classList.toggle('current', Boolean(device.current));
        return node;
      }),
    );
    // The connected iPad is shown above, never as a row of its own.
    let none = 'No iPad found. Open Quillcast on your iPad nearby or attach it by cable.';
    if (connection.connected) none = 'No other iPad found.';
    setText(empty, rows.length ? '' : none);
  }

  // The app looks for iPads again whenever the list comes into view: first drawn, the window shown on
  // this pane, or this pane chosen. It decides itself whether a search may start now.
  function refreshWhenShown() {
    if (!QC.bridge.snapshot()) return;  // before the page reported ready and got its first state
    if (document.visibilityState === 'visible' && QC.shell.current() === 'connection') {
      post('refreshDiscovery', {});
    }
  }
  QC.shell.onPane(refreshWhenShown);
  document.addEventListener('visibilitychange', refreshWhenShown);
  let first = true;

  on('stateSnapshot', (snapshot) => {
    const connection = snapshot.connection || {};
    showPairing(connection.pairing && typeof connection.pairing.id === 'string' ? connection.pairing : null);

    generation = connection.connected && typeof connection.generation === 'string' ? connection.generation : null;
    connected.card.hidden = generation === null;
    if (generation !== null) {
      const transport = transportNames[connection.transport] || '';
      setText(connectedName, [connection.model || 'iPad', transport].filter(Boolean).join(' · '));
      forgetConnected.hidden = !connection.canForget;
    }

    showRows(connection);
    rescan.disabled = !connection.canRescan;
    if (first) refreshWhenShown();
    first = false;
  });
})();
