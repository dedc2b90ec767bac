// The touch pane: finger taps and scrolling, the finger pointer speed, and the keyboard draw clutch.
'use strict';

(() => {
  const { slot, card, row, toggle, select, slider } = QC.dom;
  const { post, on } = QC.bridge;
  const set = (key, value) => post('set', { key, value });

  const keyNames = {
    leftShift: 'Left Shift', rightShift: 'Right Shift', leftControl: 'Left Control',
    rightControl: 'Right Control', leftOption: 'Left Option', rightOption: 'Right Option',
  };

  const fingers = card('Fingers');
  fingers.card.id = 'fingers';
  const tap = toggle('tap', (v) => set('tap', v));
  const scroll = toggle('scroll', (v) => set('scroll', v));
  const natural = toggle('naturalScroll', (v) => set('naturalScroll', v));
  const speed = slider('fingerSpeed', 0.5, 3, 0.05, (v) => `${v.toFixed(2)}×`, (v) => set('fingerSpeed', v));
  const naturalRow = row('Natural scrolling', natural.node, 'Content follows your fingers.');
  fingers.body.append(
    row('Tap to click', tap.node, 'A one-finger tap clicks.').node,
    row('Two-finger scrolling', scroll.node).node,
    naturalRow.node,
    row('Finger pointer speed', speed.node).node,
  );

  const clutch = card('Draw clutch');
  clutch.card.id = 'clutch';
  const enabled = toggle('clutch', (v) => set('clutch', v));
  const key = select('drawKey', (v) => set('drawKey', v));
  const keyRow = row('Clutch key', key.node, 'Hold it to draw with a finger.');
  clutch.body.append(row('Draw with a held key', enabled.node).node, keyRow.node);
  slot('touch', 'touch').append(fingers.card, clutch.card);

  on('stateSnapshot', (snapshot) => {
    const settings = snapshot.settings || {};
    tap.set(settings.tap);
    scroll.set(settings.scroll);
    natural.set(settings.naturalScroll);
    naturalRow.node.hidden = !settings.scroll;
    speed.set(settings.fingerSpeed);
    enabled.set(settings.clutch);
    const keys = (snapshot.capabilities && snapshot.capabilities.drawKeys) || [];
    key.setOptions(keys.map((k) => ({ value: k, label: keyNames[k] || k })));
    key.set(settings.drawKey);
    keyRow.node.hidden = !settings.clutch;
  });
})();
