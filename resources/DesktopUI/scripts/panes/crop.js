// The crop editor: the used part of the iPad and the part of the display it maps to, each a rectangle
// in unit coordinates (y downwards) that the user moves or resizes by its corners. A drag posts
// "crop" with the rectangle as it was when the drag began and the distance moved so far; the native
// side computes the result, and the next snapshot shows it.
'use strict';

(() => {
  const { el, slot, card, setText } = QC.dom;
  const { post, on } = QC.bridge;
  const corners = ['topLeft', 'topRight', 'bottomLeft', 'bottomRight'];
  const minimum = 0.1;
  let snapshot = null;

  const editor = card('Active area');
  editor.card.id = 'crop';
  const hint = el('div', { className: 'note', text: 'Drag a rectangle to move it, or a corner to resize it.' });
  const surfaces = el('div', { className: 'crop-surfaces' });
  editor.body.append(surfaces, hint);
  slot('pencil', 'crop').appendChild(editor.card);

  function clamp(v, lo, hi) {
    return Math.min(Math.max(v, lo), hi);
  }

  // What the native side will make of the drag, for the preview until the snapshot arrives.
  function preview(start, handle, dx, dy) {
    if (handle === 'move') {
      return {
        x: clamp(start.x + dx, 0, 1 - start.width), y: clamp(start.y + dy, 0, 1 - start.height),
        width: start.width, height: start.height,
      };
    }
    let left = start.x, right = start.x + start.width, top = start.y, bottom = start.y + start.height;
    if (handle.endsWith('Right')) right = Math.min(Math.max(left + minimum, right + dx), 1);
    else left = Math.max(Math.min(left + dx, right - minimum), 0);
    if (handle.startsWith('bottom')) bottom = Math.min(Math.max(top + minimum, bottom + dy), 1);
    else top = Math.max(Math.min(top + dy, bottom - minimum), 0);
    return { x: left, y: top, width: right - left, height: bottom - top };
  }

  function place(node, rect) {
    node.style.left = `${rect.x * 100}%`;
    node.style.top = `${rect.y * 100}%`;
    node.style.width = `${rect.width * 100}%`;
    node.style.height = `${rect.height * 100}%`;
  }

  // One surface: region is "iPadRegion" or "displayRegion".
  function makeSurface(region, title) {
    const surface = el('div', { className: 'crop-surface', attrs: { 'data-region': region, 'data-interactive': '' } });
    const rect = el('div', { className: 'crop-rect', attrs: { 'data-handle': 'move' } });
    for (const corner of corners) rect.appendChild(el('div', { className: `crop-handle ${corner}`, attrs: { 'data-handle': corner } }));
    surface.appendChild(rect);
    const label = el('div', { className: 'crop-label', text: title });
    const node = el('figure', { className: 'crop-figure' }, [surface, label]);
    surfaces.appendChild(node);

    let drag = null;
    let framePending = false;
    function send() {
      framePending = false;
      if (!drag) return;
      post('crop', { display: drag.display, region, start: drag.start, dx: drag.dx, dy: drag.dy, handle: drag.handle });
    }
    surface.addEventListener('pointerdown', (event) => {
      const handle = event.target.dataset && event.target.dataset.handle;
      const settings = snapshot && snapshot.settings;
      if (!handle || !settings || !settings.display || event.button !== 0) return;
      const start = settings[region];
      const box = surface.getBoundingClientRect();
      drag = { handle, start: Object.assign({}, start), display: settings.display, x: event.clientX, y: event.clientY,
        width: box.width, height: box.height, dx: 0, dy: 0 };
      try {
        surface.setPointerCapture(event.pointerId);
      } catch (error) {
        // A pointer the engine no longer tracks: the drag follows the surface's own events.
      }
      surface.classList.add('dragging');
      event.preventDefault();
    });
    surface.addEventListener('pointermove', (event) => {
      if (!drag) return;
      drag.dx = (event.clientX - drag.x) / drag.width;
      drag.dy = (event.clientY - drag.y) / drag.height;
      place(rect, preview(drag.start, drag.handle, drag.dx, drag.dy));
      if (!framePending) {
        framePending = true;
        requestAnimationFrame(send);
      }
    });
    function end() {
      if (!drag) return;
      send();
      drag = null;
      surface.classList.remove('dragging');
    }
    surface.addEventListener('pointerup', end);
    surface.addEventListener('pointercancel', end);

    return {
      node, surface, rect,
      show(rectangle, aspect, visible) {
        node.hidden = !visible;
        if (!rectangle || drag) return;
        place(rect, rectangle);
        surface.style.aspectRatio = String(aspect);
      },
    };
  }

  const ipad = makeSurface('iPadRegion', 'iPad');
  const screen = makeSurface('displayRegion', 'Display');

  // The mapped display's desktop picture behind its outline: "" clears it; anything but a JPEG data
  // URL in plain Base64 is refused, so the text can never close the CSS url() it goes into.
  const pictureURL = /^data:image\/jpeg;base64,[A-Za-z0-9+/]+={0,2}$/;
  on('wallpaper', (data) => {
    const url = data && typeof data.url === 'string' ? data.url : '';
    const shown = pictureURL.test(url);
    screen.surface.style.backgroundImage = shown ? `url("${url}")` : '';
    screen.surface.classList.toggle('has-picture', shown);
  });

  on('stateSnapshot', (next) => {
    snapshot = next;
    const settings = next.settings || {};
    const absolute = settings.pencilMappingMode !== 'relative';
    const shown = (next.displays || []).find((d) => d.id === settings.display);
    editor.card.hidden = !absolute || !shown;
    const aspect = typeof next.aspect === 'number' && next.aspect > 0 ? next.aspect : 4 / 3;
    const ipadAspect = settings.orientation === 'portrait' ? 1 / aspect : aspect;
    ipad.surface.style.setProperty('--bezel', String(typeof next.bezel === 'number' ? next.bezel : 0.06));
    ipad.surface.style.setProperty('--radius', String(typeof next.radius === 'number' ? next.radius : 0.11));
    ipad.show(settings.iPadRegion, ipadAspect, true);
    const displayAspect = shown && shown.width > 0 && shown.height > 0 ? shown.width / shown.height : 16 / 10;
    screen.show(settings.displayRegion, displayAspect, true);
    setText(ipad.node.querySelector('.crop-label'), next.tabletModel || 'iPad');
    setText(screen.node.querySelector('.crop-label'), (shown && shown.name) || 'Display');
  });
})();
