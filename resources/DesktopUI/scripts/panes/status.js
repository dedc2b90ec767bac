// The connection pane's status card and its issue banner. The device list and pairing prompt are
// drawn by their own file into the pane's "devices" slot.
'use strict';

(() => {
  const { el, setText, slot, card, button } = QC.dom;
  const { post, on } = QC.bridge;

  const transportNames = { usb: 'USB', wifi: 'Wi-Fi', bluetooth: 'Bluetooth' };
  QC.transportNames = transportNames;  // the device part names transports the same way
  // What each issue code tells the user, and the action that may mend it.
  const issues = {
    mismatch: { text: 'The iPad app and Quillcast are different versions. Update both to the latest version.' },
    poweredOff: { text: 'Bluetooth is turned off.', action: ['Open Bluetooth Settings', 'bluetooth'] },
    unauthorized: {
      text: 'Quillcast is not allowed to use Bluetooth.',
      action: ['Open Privacy Settings', 'bluetoothPrivacy'],
    },
    handshake: { text: 'The iPad could not finish connecting. Try again.' },
    pairingData: { text: 'The pairing with this iPad is no longer valid. Pair it again.' },
    usbError: { text: 'The USB connection failed. Check the cable and try again.' },
    bluetoothError: { text: 'The Bluetooth connection failed.' },
    localNetwork: {
      text: 'Quillcast needs local network access to find your iPad over Wi-Fi.',
      action: ['Open Local Network Settings', 'localNetwork'],
    },
    firewall: {
      text: 'The firewall is blocking Quillcast, so your iPad cannot connect over Wi-Fi.',
      action: ['Open Firewall Settings', 'firewall'],
    },
  };
  const availabilityNotes = {
    reconnectPaused: 'Reconnecting is paused. Retry to connect again.',
    poweredOff: 'Bluetooth is off.',
    unauthorized: 'Bluetooth access is not allowed.',
    unsupported: 'Bluetooth is not available on this Mac.',
  };

  // --- Issue banner.
  const banner = el('div', { className: 'banner', attrs: { role: 'alert', id: 'issue-banner' } });
  const bannerText = el('span', { className: 'banner-text' });
  const bannerAction = button('', () => bannerAction.dataset.action && post(bannerAction.dataset.action, {}));
  const retry = button('Try Again', () => post('retry', {}));
  const dismiss = button('Dismiss', () => post('dismissIssue', {}), 'quiet');
  retry.id = 'issue-retry';
  dismiss.id = 'issue-dismiss';
  banner.append(bannerText, el('div', { className: 'banner-actions' }, [bannerAction, retry, dismiss]));
  banner.hidden = true;
  slot('connection', 'issue').appendChild(banner);

  // --- Status card.
  const status = card('Status');
  status.card.id = 'status';
  const stateLine = el('div', { className: 'status-line', attrs: { id: 'connection-state' } });
  const detail = el('div', { className: 'status-detail', attrs: { id: 'connection-detail' } });
  const note = el('div', { className: 'note', attrs: { id: 'connection-note' } });
  status.body.append(stateLine, detail, note);
  slot('connection', 'status').appendChild(status.card);
  const headerStatus = document.getElementById('header-status');

  // The user disconnected the iPad on the first cable: that, not what another transport lacks, is why
  // nothing is connected (the menu says the same).
  function paused(connection) {
    return Boolean(connection.usbAttached) && connection.usbAttached.state === 'disconnected';
  }

  function stateText(connection) {
    if (connection.connected) return connection.model ? `Connected to ${connection.model}` : 'Connected';
    if (connection.connecting || connection.busy) return 'Connecting…';
    if (connection.blocked) return 'Waiting for the USB connection';
    if (paused(connection)) return 'Connection paused';
    return 'Not connected';
  }

  function noteText(connection) {
    if (connection.connected) return '';
    if (paused(connection)) return 'The iPad on the USB-C cable stays disconnected until you connect it again.';
    return availabilityNotes[connection.availability] || '';
  }

  function detailText(connection) {
    const parts = [];
    // Over USB the speed names the link ("USB 3.0"); otherwise the transport does.
    if (connection.speed && connection.transport === 'usb') parts.push(connection.speed);
    else if (connection.transport) parts.push(transportNames[connection.transport] || connection.transport);
    if (typeof connection.battery === 'number') {
      parts.push(`Battery ${connection.battery}%${connection.charging ? ', charging' : ''}`);
    }
    return parts.join(' · ');
  }

  on('stateSnapshot', (snapshot) => {
    const connection = snapshot.connection || {};
    const line = stateText(connection);
    setText(stateLine, line);
    stateLine.classList.toggle('connected', Boolean(connection.connected));
    setText(headerStatus, line);
    setText(detail, connection.connected ? detailText(connection) : '');
    setText(note, noteText(connection));

    const issue = typeof connection.issue === 'string' ? connection.issue : null;
    banner.hidden = issue === null;
    banner.dataset.issue = issue || '';
    if (issue !== null) {
      const known = issues[issue] || { text: 'Quillcast could not connect to the iPad.' };
      setText(bannerText, known.text);
      bannerAction.hidden = !known.action;
      if (known.action) {
        setText(bannerAction, known.action[0]);
        bannerAction.dataset.action = known.action[1];
      }
    }
  });
})();
