// The pencil's own buttons: a summary of what a squeeze and a double tap do everywhere and how many
// apps and web pages have their own, with the button that opens the shortcut editor in the pencil
// dialog (the native side moves no window while it is open).
'use strict';

(() => {
  const { el, setText, slot, card, row, button } = QC.dom;
  const { on } = QC.bridge;

  const summary = card('Pencil buttons');
  summary.card.id = 'pencil-buttons';
  const text = el('div', { className: 'note', attrs: { id: 'pencil-buttons-summary' } });
  const open = button('Edit Shortcuts…', () => QC.shortcutEditor.show());
  open.id = 'pencil-buttons-open';
  summary.body.appendChild(row('Squeeze and double tap', open).node);
  summary.body.appendChild(text);
  slot('pencil', 'shortcuts').appendChild(summary.card);

  on('stateSnapshot', (next) => {
    const settings = next.settings || {};
    const shortcuts = settings.pencilShortcuts || {};
    const editor = QC.shortcutEditor;
    const scenarios = Array.isArray(shortcuts.scenarios) ? shortcuts.scenarios.filter((s) => s && s.enabled) : [];
    const own = scenarios.length === 1 ? '1 app or web page has its own.' : `${scenarios.length} apps or web pages have their own.`;
    setText(text, settings.pencilLoadFailed
      ? 'The stored pencil shortcuts could not be read.'
      : `Squeeze: ${editor.bindingSummary(shortcuts.squeeze)} · Double tap: ${editor.bindingSummary(shortcuts.doubleTap)} · ${own}`);
  });
})();
