// The general pane: launch at login, updates, the product's links, diagnostics and the version.
'use strict';

(() => {
  const { el, setText, slot, card, row, toggle, button } = QC.dom;
  const { post, on } = QC.bridge;
  const set = (key, value) => post('set', { key, value });

  // --- Launch at login.
  const startup = card('Startup');
  startup.card.id = 'startup';
  const login = toggle('login', (v) => set('login', v));
  const loginRow = row('Open at login', login.node);
  const approval = el('div', { className: 'banner info', attrs: { id: 'login-approval' } }, [
    el('span', { className: 'banner-text', text: 'Allow Quillcast in Login Items to open it at login.' }),
    button('Open Login Items…', () => post('loginItems', {})),
  ]);
  const loginError = el('div', { className: 'error', attrs: { id: 'login-error' } });
  startup.body.append(loginRow.node, approval, loginError);

  // --- Updates.
  const updates = card('Updates');
  updates.card.id = 'updates';
  const automatic = toggle('automatic', (v) => set('automatic', v));
  const automaticRow = row('Check for updates automatically', automatic.node);
  const updateStatus = el('span', { className: 'status-text', attrs: { id: 'update-status' } });
  const check = button('Check Now', () => post('check', {}));
  check.id = 'update-check';
  const install = button('Install and Relaunch', () => post('installUpdate', {}), 'primary');
  install.id = 'update-install';
  const releases = button('Release Notes', () => post('releases', {}), 'link');
  const statusRow = row('Status', el('div', { className: 'inline' }, [updateStatus, check, install]));
  updates.body.append(automaticRow.node, statusRow.node, el('div', { className: 'links' }, [releases]));

  // --- Diagnostics.
  const diagnostics = card('Diagnostics');
  diagnostics.card.id = 'diagnostics';
  const result = el('span', { className: 'note', attrs: { id: 'diagnostics-result', 'aria-live': 'polite' } });
  const copy = button('Copy Diagnostics', () => { setText(result, ''); post('copy', {}); });
  copy.id = 'diagnostics-copy';
  const exportButton = button('Export…', () => { setText(result, ''); post('export', {}); });
  exportButton.id = 'diagnostics-export';
  diagnostics.body.append(
    row('Diagnostics report', el('div', { className: 'inline' }, [copy, exportButton]),
      'A text report of the connection and settings, for support.').node,
    result,
  );

  // --- About.
  const about = card('About');
  about.card.id = 'about';
  const version = el('div', { attrs: { id: 'app-version' } });
  const copyright = el('div', { className: 'note', attrs: { id: 'app-copyright' } });
  const links = el('div', { className: 'links' }, [
    button('Website', () => post('website', {}), 'link'),
    button('Privacy Policy', () => post('privacy', {}), 'link'),
    button('Contact Support', () => post('support', {}), 'link'),
  ]);
  about.body.append(version, copyright, links);
  slot('general', 'general').append(startup.card, updates.card, diagnostics.card, about.card);

  function updateText(state, update) {
    switch (state.status) {
      case 'checking': return state.installing ? 'Installing…' : 'Checking…';
      case 'upToDate': return 'Quillcast is up to date.';
      case 'available': return `Version ${state.availableVersion || update.value} is available.`;
      case 'downloading': return 'Downloading…';
      case 'readyToInstall': return 'The update is ready to install.';
      case 'error': return state.errorMessage || 'The update check failed.';
      default: return '';
    }
  }

  on('stateSnapshot', (snapshot) => {
    const settings = snapshot.settings || {};
    const capabilities = snapshot.capabilities || {};
    startup.card.hidden = capabilities.launchAtLogin === false;
    login.set(settings.login);
    login.input.disabled = Boolean(snapshot.loginBusy);
    approval.hidden = !snapshot.loginApproval;
    setText(loginError, snapshot.loginError || '');
    loginError.hidden = !snapshot.loginError;

    updates.card.hidden = capabilities.updates === false;
    automatic.set(settings.automatic);
    automaticRow.node.hidden = capabilities.automaticUpdates === false;
    const state = snapshot.updateState || {};
    // A build without an update key: a plain fact, not an error, and nothing to press.
    const supported = state.supported !== false;
    automatic.input.disabled = !supported;
    setText(updateStatus, supported ? updateText(state, snapshot.update || {}) : 'Updates are not available in this build.');
    updateStatus.classList.toggle('error', supported && state.status === 'error');
    check.disabled = !supported || !snapshot.canCheck;
    install.hidden = !supported || state.status !== 'readyToInstall';

    setText(version, `Version ${snapshot.appVersion || '?'} (${snapshot.build || '?'})`);
    setText(copyright, snapshot.copyright || '');
  });

  // The header's reminder while an update waits: it checks again on the General pane, or shows it.
  const reminder = document.getElementById('update-reminder');
  reminder.addEventListener('click', () => post('reminder', {}));
  on('stateSnapshot', (snapshot) => {
    reminder.hidden = !(snapshot.update && snapshot.update.phase === 'available');
  });

  on('diagnostics', (data) => {
    if (!data) return;
    if (data.result === 'copied') setText(result, 'Copied to the clipboard.');
    else if (data.result === 'exportError') setText(result, `Export failed: ${data.detail || 'unknown error'}`);
  });
})();
