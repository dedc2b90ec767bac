// Last of the page's scripts: every pane has registered, the receiver is installed; report ready.
'use strict';

QC.shell.start();
QC.bridge.on('stateSnapshot', () => QC.shell.scheduleExclusions());
QC.bridge.post('ready', {});
QC.shell.resendExclusions();
