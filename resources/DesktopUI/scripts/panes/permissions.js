// The permissions card of the connection pane: cursor control (Accessibility), input monitoring, and
// the restart a new grant needs.
'use strict';

(() => {
  const { el, setText, slot, card, row, button } = QC.dom;
  const { post, on } = QC.bridge;

  const permissions = card('Permissions');
  permissions.card.id = 'permissions';

  function permissionRow(title, note, action, label) {
    const state = el('span', { className: 'badge' });
    const open = button(label, () => post(action, {}));
    open.dataset.action = action;
    const control = el('div', { className: 'inline' }, [state, open]);
    const line = row(title, control, note);
    permissions.body.appendChild(line.node);
    return { state, open, line };
  }

  const cursor = permissionRow('Cursor control', 'Lets the pencil move the pointer and click.', 'accessibility',
    'Open Accessibility Settings…');
  const monitoring = permissionRow('Input monitoring', 'Lets the draw clutch key work in every app.', 'monitoring',
    'Open Input Monitoring Settings…');
  const restart = el('div', { className: 'banner info', attrs: { id: 'restart-banner' } }, [
    el('span', { className: 'banner-text', text: 'Restart Quillcast so the new permission takes effect.' }),
    button('Restart', () => post('restart', {})),
  ]);
  restart.hidden = true;
  permissions.body.appendChild(restart);
  slot('connection', 'permissions').appendChild(permissions.card);

  function show(entry, granted) {
    setText(entry.state, granted ? 'Allowed' : 'Not allowed');
    entry.state.classList.toggle('ok', granted);
    entry.open.hidden = granted;
  }

  on('stateSnapshot', (snapshot) => {
    const capabilities = snapshot.capabilities || {};
    show(cursor, Boolean(snapshot.accessibility));
    show(monitoring, Boolean(snapshot.monitoring));
    cursor.line.node.hidden = capabilities.accessibility === false;
    monitoring.line.node.hidden = capabilities.inputMonitoring === false;
    if (capabilities.protectionOverride) setText(cursor.open, 'Open System & App Protection Override…');
    else if (capabilities.deviceControl) setText(cursor.open, 'Open Device Control and Data Access…');
    else setText(cursor.open, 'Open Accessibility Settings…');
    setText(monitoring.line.note,
      snapshot.requestedMonitoring && !snapshot.monitoring
        ? 'Turn on Quillcast in Input Monitoring, then come back here.'
        : 'Lets the draw clutch key work in every app.');
    restart.hidden = !snapshot.restart;
  });
})();
