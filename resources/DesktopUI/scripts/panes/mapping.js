// The pencil pane's mapping controls: absolute or relative mode, iPad orientation, the mapped display,
// the area mode, pressure response, relative speed and background-window activation.
'use strict';

(() => {
  const { el, setText, slot, card, row, toggle, segmented, select, slider } = QC.dom;
  const { post, on } = QC.bridge;
  let snapshot = null;

  function set(key, value, extra = {}) {
    post('set', Object.assign({ key, value }, extra));
  }
  function display() {
    return (snapshot && snapshot.settings && snapshot.settings.display) || '';
  }

  const mapping = card('Mapping');
  mapping.card.id = 'mapping';
  const mode = segmented('pencilMappingMode', [
    { value: 'absolute', label: 'Absolute' },
    { value: 'relative', label: 'Relative' },
  ], (value) => set('pencilMappingMode', value));
  const orientation = segmented('orientation', [
    { value: 'landscape', label: 'Landscape' },
    { value: 'portrait', label: 'Portrait' },
  ], (value) => set('orientation', value, { display: display() }));
  const displays = select('display', (value) => set('display', value));
  const area = segmented('areaMode', [
    { value: 'full', label: 'Whole display' },
    { value: 'matchAspect', label: 'Keep iPad proportions' },
    { value: 'custom', label: 'Custom' },
  ], (value) => set('areaMode', value, { display: display() }));
  const speed = slider('pencilSpeed', 0.5, 3, 0.05, (v) => `${v.toFixed(2)}×`, (v) => set('pencilSpeed', v));

  const modeRow = row('Pencil mode', mode.node, '');
  const orientationRow = row('iPad orientation', orientation.node);
  const displayRow = row('Display', displays.node);
  const areaRow = row('Area', area.node);
  const speedRow = row('Pointer speed', speed.node, 'How far the pointer moves in relative mode.');
  for (const line of [modeRow, orientationRow, displayRow, areaRow, speedRow]) mapping.body.appendChild(line.node);
  slot('pencil', 'mapping').appendChild(mapping.card);

  const pressure = card('Pressure and activation');
  pressure.card.id = 'pressure';
  const gamma = slider('gamma', 0.5, 2, 0.05, (v) => v.toFixed(2), (v) => set('gamma', v));
  const activation = toggle('activation', (value) => set('activation', value));
  const gammaRow = row('Pressure curve', gamma.node, 'Lower is softer, higher is firmer.');
  const activationRow = row('Activate windows under the pencil', activation.node,
    'A pencil tap on a background window brings it forward first.');
  pressure.body.append(gammaRow.node, activationRow.node);
  slot('pencil', 'pressure').appendChild(pressure.card);

  function displayLabel(d, index) {
    const name = d.name || `Display ${index + 1}`;
    const marks = [];
    if (d.builtIn) marks.push('built-in');
    if (d.primary) marks.push('main');
    return `${name} (${d.width} × ${d.height}${marks.length ? ', ' + marks.join(', ') : ''})`;
  }

  on('stateSnapshot', (next) => {
    snapshot = next;
    const settings = next.settings || {};
    const relative = settings.pencilMappingMode === 'relative';
    mode.set(settings.pencilMappingMode);
    setText(modeRow.note, relative
      ? 'The pencil moves the pointer like a trackpad.'
      : 'Each point of the iPad stands for one point of the display.');
    orientation.set(settings.orientation);
    const list = Array.isArray(next.displays) ? next.displays : [];
    displays.setOptions(list.map((d, i) => ({ value: d.id, label: displayLabel(d, i) })));
    displays.set(settings.display || '');
    displayRow.node.hidden = relative || list.length === 0;
    area.set(settings.areaMode);
    areaRow.node.hidden = relative;
    speed.set(settings.pencilSpeed);
    speedRow.node.hidden = !relative;
    gamma.set(settings.gamma);
    activation.set(settings.activation);
    const capabilities = next.capabilities || {};
    activationRow.node.hidden = !capabilities.activation;
    setText(activationRow.note, next.activationAccess === false
      ? 'Needs cursor control and input monitoring.'
      : 'A pencil tap on a background window brings it forward first.');
  });
})();
