// The pencil's own buttons: what a squeeze and a double tap do everywhere, chosen in the pencil
// dialog (the native side moves no window while it is open).
'use strict';

(() => {
  const { el, setText, slot, card, row, select, button } = QC.dom;
  const { post, on } = QC.bridge;
  let snapshot = null;

  const labels = {
    rightClick: 'Right click', middleClick: 'Middle click', undo: 'Undo', redo: 'Redo', pan: 'Pan',
    brushLarger: 'Larger brush', brushSmaller: 'Smaller brush', zoomIn: 'Zoom in', zoomOut: 'Zoom out',
    disabled: 'Nothing', toggleEraser: 'Eraser',
  };

  const summary = card('Pencil buttons');
  summary.card.id = 'pencil-buttons';
  const text = el('div', { className: 'note', attrs: { id: 'pencil-buttons-summary' } });
  const open = button('Choose…', () => openDialog());
  open.id = 'pencil-buttons-open';
  summary.body.appendChild(row('Squeeze and double tap', open).node);
  summary.body.appendChild(text);
  slot('pencil', 'shortcuts').appendChild(summary.card);

  function actionLabel(name, shortcuts) {
    const label = labels[name] || name;
    return shortcuts && shortcuts[name] ? `${label} (${shortcuts[name]})` : label;
  }
  function builtin(binding) {
    return binding && binding.type === 'builtin' && typeof binding.action === 'string' ? binding.action : '';
  }

  function openDialog() {
    if (!snapshot) return;
    const capabilities = snapshot.capabilities || {};
    const shortcuts = (snapshot.settings && snapshot.settings.pencilShortcuts) || {};
    const options = (capabilities.gestures || []).map((g) => ({ value: g, label: actionLabel(g, capabilities.shortcuts) }));
    const body = el('div');
    for (const [key, title] of [['squeeze', 'Squeeze'], ['doubleTap', 'Double tap']]) {
      const choice = select(key, (value) => post('set', { key, value }));
      choice.setOptions(options);
      choice.set(builtin(shortcuts[key]));
      body.appendChild(row(title, choice.node).node);
    }
    QC.shell.openDialog('Pencil buttons', body);
  }

  on('stateSnapshot', (next) => {
    snapshot = next;
    const capabilities = next.capabilities || {};
    const shortcuts = (next.settings && next.settings.pencilShortcuts) || {};
    const squeeze = builtin(shortcuts.squeeze);
    const doubleTap = builtin(shortcuts.doubleTap);
    setText(text, `Squeeze: ${squeeze ? actionLabel(squeeze, capabilities.shortcuts) : 'a key shortcut'} · ` +
      `Double tap: ${doubleTap ? actionLabel(doubleTap, capabilities.shortcuts) : 'a key shortcut'}`);
  });
})();
