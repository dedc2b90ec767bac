// Last of the page's scripts: every pane has registered, the receiver is installed; report ready.
'use strict';

QC.shell.start();
QC.bridge.on('stateSnapshot', () => QC.shell.scheduleExclusions());
// Registered last: once every pane has drawn the first snapshot, the loading state gives way.
QC.bridge.on('stateSnapshot', () => {
  document.body.classList.remove('loading');
  document.getElementById('loading').hidden = true;
});
QC.bridge.post('ready', {});
QC.shell.resendExclusions();
