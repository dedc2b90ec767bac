// The window shell: the header band sized by the window metrics, the sidebar and its panes, the drag
// exclusions the native side needs to tell window drags from clicks, and the one modal dialog.
'use strict';

QC.shell = (() => {
  const { post } = QC.bridge;
  const panes = ['connection', 'pencil', 'touch', 'general'];
  let current = null;
  const paneListeners = [];

  // --- Panes.
  function show(pane, tell) {
    if (pane === 'mapping') pane = 'pencil';
    if (!panes.includes(pane)) return;
    const changed = pane !== current;
    current = pane;
    for (const section of document.querySelectorAll('.pane')) section.hidden = section.dataset.pane !== pane;
    for (const nav of document.querySelectorAll('#sidebar .nav')) {
      const on = nav.dataset.pane === pane;
      nav.classList.toggle('selected', on);
      if (on) nav.setAttribute('aria-current', 'page');
      else nav.removeAttribute('aria-current');
    }
    if (tell) post('pane', { id: pane });
    if (changed) {
      // Each pane opens at its top, not at the offset the last one was scrolled to.
      document.getElementById('content').scrollTop = 0;
      for (const listener of paneListeners) listener(pane);
    }
    scheduleExclusions();
  }

  function onPane(listener) {
    paneListeners.push(listener);
  }

  // --- Window metrics: y is the centre of the title-bar buttons from the top, x the inset past them.
  function applyWindowMetrics(y, x) {
    if (typeof y !== 'number' || typeof x !== 'number' || !isFinite(y) || !isFinite(x)) return;
    const root = document.documentElement.style;
    root.setProperty('--header-height', `${Math.max(0, 2 * y)}px`);
    root.setProperty('--title-inset', `${Math.max(0, x)}px`);
    scheduleExclusions();
  }
  window.__applyWindowMetrics = applyWindowMetrics;

  // --- Drag exclusions: the sidebar's width and every interactive element's rectangle, measured
  // from the top-left corner of the view, sent whenever the layout may have changed.
  const interactive = 'button, input, select, textarea, a[href], [data-interactive], [tabindex]';
  let pending = false;
  let lastSent = '';

  function measureExclusions() {
    const sidebar = document.getElementById('sidebar');
    const width = sidebar ? sidebar.getBoundingClientRect().width : 0;
    const rects = [];
    for (const node of document.querySelectorAll(interactive)) {
      if (node.closest('[hidden]')) continue;
      const box = node.getBoundingClientRect();
      if (box.width <= 0 || box.height <= 0) continue;
      rects.push({ x: box.left, y: box.top, width: box.width, height: box.height });
    }
    return { width, rects };
  }

  function sendExclusions() {
    pending = false;
    const report = measureExclusions();
    const text = JSON.stringify(report);
    if (text === lastSent) return;
    lastSent = text;
    post('syncDragExclusions', report);
  }

  function scheduleExclusions() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(sendExclusions);
  }

  // Sends again even if nothing changed (the native side asked again after a reload).
  function resendExclusions() {
    lastSent = '';
    scheduleExclusions();
  }

  // --- The dialog; while it is open the native side moves no window.
  let dialogClose = null;

  function openDialog(title, body, onClose) {
    if (dialogClose) closeDialog();
    QC.dom.setText(document.getElementById('dialog-title'), title);
    document.getElementById('dialog-body').replaceChildren(body);
    document.getElementById('dialog-layer').hidden = false;
    dialogClose = onClose || (() => {});
    post('pencilDialog', { open: true });
    scheduleExclusions();
  }

  function closeDialog() {
    if (!dialogClose) return;
    const done = dialogClose;
    dialogClose = null;
    document.getElementById('dialog-layer').hidden = true;
    document.getElementById('dialog-body').replaceChildren();
    post('pencilDialog', { open: false });
    done();
    scheduleExclusions();
  }

  function start() {
    for (const nav of document.querySelectorAll('#sidebar .nav')) {
      nav.addEventListener('click', () => show(nav.dataset.pane, true));
    }
    document.getElementById('dialog-close').addEventListener('click', closeDialog);
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && dialogClose) closeDialog();
    });
    new ResizeObserver(scheduleExclusions).observe(document.body);
    new MutationObserver(scheduleExclusions).observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['hidden', 'class', 'disabled'],
    });
    window.addEventListener('resize', scheduleExclusions);
    QC.bridge.on('navigatePane', (data) => {
      if (data && typeof data.pane === 'string') show(data.pane, false);
      if (data && data.target === 'updates') {
        const target = document.getElementById('updates');
        if (target) target.scrollIntoView({ block: 'nearest' });
      }
    });
    show('connection', false);
  }

  return {
    show,
    onPane,
    current: () => current,
    openDialog,
    closeDialog,
    isDialogOpen: () => dialogClose !== null,
    scheduleExclusions,
    resendExclusions,
    measureExclusions,
    start,
  };
})();
