// The pencil shortcut editor, shown in the pencil dialog: the global squeeze and double-tap bindings,
// the scenarios that override them for an application or a web page (the catalog's defaults always
// stay, its templates can be added), key chords recorded by the native side, the running applications
// and the application picker. The whole configuration is saved at once under the revision it was
// edited from; a save prepared from an older revision is refused natively. While the stored file
// could not be loaded nothing can be saved. Application names, bundle ids and chord labels are text.
'use strict';

QC.shortcutEditor = (() => {
  const { el, setText, button } = QC.dom;
  const { post, on, nextID } = QC.bridge;

  const actionLabels = {
    rightClick: 'Right click', middleClick: 'Middle click', undo: 'Undo', redo: 'Redo', pan: 'Pan',
    brushLarger: 'Larger brush', brushSmaller: 'Smaller brush', zoomIn: 'Zoom in', zoomOut: 'Zoom out',
    disabled: 'Nothing', toggleEraser: 'Eraser',
  };
  const modifierSymbols = { Control: '⌃', Alt: '⌥', Shift: '⇧', Primary: '⌘', Meta: '⌘' };
  const keyNames = {
    Space: 'Space', Backspace: '⌫', Delete: '⌦', Tab: '⇥', Enter: '↩', Escape: 'Esc', Backquote: '`',
    Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';',
    Quote: "'", Comma: ',', Period: '.', Slash: '/', ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←',
    ArrowRight: '→', PageUp: 'Page Up', PageDown: 'Page Down', IntlBackslash: '§',
  };
  const gestures = [['squeeze', 'Squeeze'], ['doubleTap', 'Double tap']];

  let snapshot = null;
  let base = null;          // the configuration the draft started from, as text
  let baseRevision = null;  // the revision the draft was taken at
  let draft = null;
  let open = false;
  let saving = null;        // id of the save waiting for its answer
  let recording = null;     // {id, apply(chord)} of the chord being recorded
  let message = { text: '', error: false };
  let expanded = -1;        // index of the scenario shown in full
  const appLists = new Map();  // scenario index -> [{name, macBundle}] from "runningApps"
  const waiting = new Map();   // request id -> handler for "runningApps" and "pickedApp"
  let scenarioCounter = 0;

  const body = el('div', { className: 'shortcut-editor', attrs: { id: 'shortcut-editor' } });
  const scroller = el('div', { className: 'shortcut-scroll' });  // kept, so re-renders keep its place

  // --- Reading the snapshot.
  function settings() {
    return (snapshot && snapshot.settings) || {};
  }
  function loadFailed() {
    return settings().pencilLoadFailed === true;
  }
  function catalog() {
    const c = (snapshot && snapshot.pencilCatalog) || {};
    return { defaults: Array.isArray(c.defaults) ? c.defaults : [], templates: Array.isArray(c.templates) ? c.templates : [] };
  }
  function isDefault(id) {
    return catalog().defaults.some((s) => s && s.id === id);
  }
  function copy(value) {
    return JSON.parse(JSON.stringify(value));
  }
  function dirty() {
    return draft !== null && JSON.stringify(draft) !== base;
  }
  function stale() {
    return baseRevision !== null && settings().pencilRevision !== baseRevision;
  }

  // Takes the snapshot's configuration as the new starting point.
  function reset() {
    const current = settings().pencilShortcuts;
    draft = current && typeof current === 'object' ? copy(current) : { version: 2, scenarios: [] };
    if (!Array.isArray(draft.scenarios)) draft.scenarios = [];
    base = JSON.stringify(draft);
    baseRevision = typeof settings().pencilRevision === 'number' ? settings().pencilRevision : null;
    appLists.clear();
  }

  // --- Labels.
  function chordLabel(chord) {
    if (!chord || typeof chord.code !== 'string') return '';
    const mods = Array.isArray(chord.mods) ? chord.mods : [];
    const prefix = mods.map((m) => modifierSymbols[m] || '').join('');
    let key = keyNames[chord.code];
    if (!key) key = chord.code.replace(/^Key/, '').replace(/^Digit/, '').replace(/^Numpad/, 'Keypad ');
    return prefix + key;
  }
  function actionLabel(name) {
    const shortcuts = (snapshot && snapshot.capabilities && snapshot.capabilities.shortcuts) || {};
    const label = actionLabels[name] || name;
    return shortcuts[name] ? `${label} (${shortcuts[name]})` : label;
  }
  function bindingSummary(binding) {
    if (!binding) return 'as everywhere';
    if (binding.type === 'builtin') return actionLabel(binding.action);
    const keys = Array.isArray(binding.keys) ? binding.keys : [];
    // "Key E", not a bare "E" that reads as a letter of the sentence.
    if (binding.type === 'key') return keys[0] ? `Key ${chordLabel(keys[0])}` : 'no key yet';
    return `Keys ${keys.map((k) => chordLabel(k) || '?').join(' then ')}`;
  }

  // --- What the native side would refuse, told before saving.
  function problem() {
    const ids = new Set();
    for (const [gesture, title] of gestures) {
      const reason = bindingProblem(draft[gesture]);
      if (reason) return `${title}: ${reason}`;
    }
    for (const s of draft.scenarios) {
      const name = typeof s.name === 'string' ? s.name.trim() : '';
      if (!name) return 'Every shortcut set needs a name.';
      if (ids.has(s.id)) return `“${name}” is listed twice.`;
      ids.add(s.id);
      if (s.kind === 'web' && !(typeof s.keyword === 'string' && s.keyword.trim())) {
        return `“${name}” needs a word from the page title.`;
      }
      if (s.kind === 'app' && s.macBundle.length === 0 && s.winExe.length === 0) {
        return `“${name}” needs at least one application.`;
      }
      for (const [gesture, title] of gestures) {
        const reason = bindingProblem(s[gesture]);
        if (reason) return `“${name}”, ${title.toLowerCase()}: ${reason}`;
      }
    }
    return '';
  }
  function bindingProblem(binding) {
    if (!binding) return '';
    const keys = Array.isArray(binding.keys) ? binding.keys : [];
    if (binding.type === 'key' && keys.length !== 1) return 'record a key.';
    if (binding.type === 'alternate' && keys.length !== 2) return 'record both keys.';
    return '';
  }

  // --- Recording a chord: one at a time; a new one or stopping answers the old without a chord.
  function record(apply) {
    if (loadFailed()) return;
    const id = nextID('record');
    recording = { id, apply };
    post('recordShortcut', { id });
    render();
  }
  function stopRecording() {
    if (!recording) return;
    recording = null;
    post('stopRecording', {});
    render();
  }
  on('shortcutRecorded', (data) => {
    if (!data || !recording || data.id !== recording.id) return;
    const pending = recording;
    recording = null;
    const chord = data.chord;
    if (chord && typeof chord.code === 'string' && Array.isArray(chord.mods)) {
      pending.apply({ code: chord.code, mods: chord.mods.filter((m) => typeof m === 'string') });
    }
    render();
  });

  // --- Running applications and the picker.
  function ask(action, handler) {
    const id = nextID(action);
    waiting.set(id, handler);
    post(action, { id });
  }
  for (const event of ['runningApps', 'pickedApp']) {
    on(event, (data) => {
      if (!data || typeof data.id !== 'string' || !waiting.has(data.id)) return;
      const handler = waiting.get(data.id);
      waiting.delete(data.id);
      handler(data);
    });
  }
  function addBundle(scenario, bundle, name) {
    if (typeof bundle !== 'string' || !bundle) return;
    if (!scenario.macBundle.includes(bundle)) scenario.macBundle.push(bundle);
    if (typeof name === 'string' && name && !(scenario.name || '').trim()) scenario.name = name;
  }

  // --- Saving.
  // Blanks at either end of a name, a keyword or a bundle id are never meant: they go before saving.
  function tidy() {
    for (const s of draft.scenarios) {
      if (typeof s.name === 'string') s.name = s.name.trim();
      if (typeof s.keyword === 'string') s.keyword = s.keyword.trim();
      if (Array.isArray(s.macBundle)) s.macBundle = s.macBundle.map((b) => String(b).trim()).filter((b) => b);
    }
  }

  function save() {
    if (!draft || loadFailed() || saving) return;
    tidy();
    const reason = problem();
    if (reason) {
      message = { text: reason, error: true };
      render();
      return;
    }
    stopRecording();
    saving = nextID('save');
    message = { text: 'Saving…', error: false };
    post('savePencilShortcuts', { id: saving, revision: baseRevision, config: draft });
    render();
  }
  on('pencilSaved', (data) => {
    if (!data || data.id !== saving) return;
    saving = null;
    if (data.saved === true) {
      reset();  // the snapshot with the new revision came first
      message = { text: `Saved (revision ${baseRevision}).`, error: false };
    } else if (loadFailed()) {
      message = { text: 'Not saved: the stored shortcuts could not be read.', error: true };
    } else if (stale()) {
      message = { text: 'Not saved: the shortcuts were changed elsewhere. Revert to see them.', error: true };
    } else {
      message = { text: 'Not saved: Quillcast refused these shortcuts.', error: true };
    }
    render();
  });

  // --- Controls.
  function chordButton(current, apply, label) {
    const active = recording && recording.apply === apply;
    const node = button(active ? 'Press keys…' : chordLabel(current) || label, () => {
      if (recording && recording.apply === apply) stopRecording();
      else record(apply);
    }, active ? 'chord recording' : 'chord');
    node.dataset.chord = current ? current.code : '';
    node.disabled = loadFailed();
    return node;
  }

  // A binding's editor; `inherit` offers "as everywhere" (a scenario's binding may be absent).
  function bindingEditor(get, set, inherit, name) {
    const binding = get();
    const type = binding ? binding.type : 'inherit';
    const choice = el('select', { attrs: { 'data-binding': name, 'data-field': 'type' } });
    const types = [['builtin', 'Action'], ['key', 'Key'], ['alternate', 'Two keys in turn']];
    if (inherit) types.unshift(['inherit', 'As everywhere']);
    for (const [value, label] of types) choice.appendChild(el('option', { text: label, attrs: { value } }));
    choice.value = type;
    choice.disabled = loadFailed();
    choice.addEventListener('change', () => {
      const old = get();
      const keys = old && Array.isArray(old.keys) ? old.keys : [];
      if (choice.value === 'inherit') set(undefined);
      else if (choice.value === 'builtin') set({ type: 'builtin', action: firstAction() });
      else if (choice.value === 'key') set({ type: 'key', keys: keys.slice(0, 1) });
      else set({ type: 'alternate', keys: keys.slice(0, 2) });
      render();
    });
    const controls = el('div', { className: 'inline' }, [choice]);
    if (binding && binding.type === 'builtin') {
      const actions = el('select', { attrs: { 'data-binding': name, 'data-field': 'action' } });
      const offered = offeredActions();
      if (!offered.includes(binding.action)) offered.unshift(binding.action);
      for (const action of offered) actions.appendChild(el('option', { text: actionLabel(action), attrs: { value: action } }));
      actions.value = binding.action;
      actions.disabled = loadFailed();
      actions.addEventListener('change', () => {
        get().action = actions.value;
        refreshStatus();
      });
      controls.appendChild(actions);
    } else if (binding) {
      const slots = binding.type === 'key' ? 1 : 2;
      if (!Array.isArray(binding.keys)) binding.keys = [];
      for (let i = 0; i < slots; i += 1) {
        const apply = (chord) => {
          const target = get();
          if (!target || !Array.isArray(target.keys)) return;
          while (target.keys.length < i) target.keys.push(chord);
          target.keys[i] = chord;
        };
        apply.slot = `${name}:${i}`;
        const current = binding.keys[i];
        const node = chordButton(current, sameRecording(apply), slots === 1 ? 'Record key' : `Record key ${i + 1}`);
        node.dataset.binding = name;
        node.dataset.slot = String(i);
        controls.appendChild(node);
      }
    }
    return controls;
  }
  // The recorder's target survives a re-render: the same slot gives the same function.
  function sameRecording(apply) {
    if (recording && recording.apply.slot === apply.slot) {
      recording.apply = Object.assign(apply, { slot: apply.slot });
      return recording.apply;
    }
    return apply;
  }
  function offeredActions() {
    const list = snapshot && snapshot.capabilities && Array.isArray(snapshot.capabilities.gestures)
      ? snapshot.capabilities.gestures.filter((g) => typeof g === 'string') : [];
    return list.length ? list.slice() : ['rightClick', 'middleClick', 'undo', 'redo', 'disabled'];
  }
  function firstAction() {
    return offeredActions()[0];
  }

  function line(label, control) {
    return el('div', { className: 'row' }, [
      el('div', { className: 'row-label' }, [el('span', { text: label })]),
      el('div', { className: 'row-control' }, [control]),
    ]);
  }

  function textInput(value, name, onInput) {
    const input = el('input', { attrs: { type: 'text', 'data-field': name, spellcheck: 'false' } });
    input.value = typeof value === 'string' ? value : '';
    input.disabled = loadFailed();
    input.addEventListener('input', () => {
      onInput(input.value);
      refreshStatus();
    });
    return input;
  }

  function scenarioRow(scenario, index) {
    const item = el('div', { className: 'scenario', attrs: { 'data-scenario': scenario.id } });
    const enabled = el('input', { attrs: { type: 'checkbox', 'data-field': 'enabled', 'aria-label': 'On' } });
    enabled.checked = scenario.enabled === true;
    enabled.disabled = loadFailed();
    enabled.addEventListener('change', () => {
      scenario.enabled = enabled.checked;
      refreshStatus();
    });
    const title = el('span', { className: 'scenario-name', text: scenario.name || 'Unnamed' });
    const kind = el('span', { className: 'note', text: scenario.kind === 'web' ? 'Web page' : 'Application' });
    const summary = el('div', { className: 'note scenario-summary',
      text: `Squeeze: ${bindingSummary(scenario.squeeze)} · Double tap: ${bindingSummary(scenario.doubleTap)}` });
    const edit = button(expanded === index ? 'Close' : 'Edit', () => {
      expanded = expanded === index ? -1 : index;
      render();
    });
    edit.dataset.action = 'edit';
    const actions = el('div', { className: 'inline' }, [edit]);
    if (!isDefault(scenario.id)) {
      const remove = button('Remove', () => {
        draft.scenarios.splice(index, 1);
        if (expanded === index) expanded = -1;
        else if (expanded > index) expanded -= 1;
        appLists.clear();
        render();
      });
      remove.dataset.action = 'remove';
      remove.disabled = loadFailed();
      actions.appendChild(remove);
    }
    item.appendChild(el('div', { className: 'scenario-head' }, [
      el('label', { className: 'inline scenario-title' }, [enabled, title, kind]), actions]));
    item.appendChild(summary);
    if (expanded === index) item.appendChild(scenarioDetail(scenario, index));
    return item;
  }

  function scenarioDetail(scenario, index) {
    const detail = el('div', { className: 'scenario-detail' });
    detail.appendChild(line('Name', textInput(scenario.name, 'name', (v) => { scenario.name = v; })));
    if (scenario.kind === 'web') {
      detail.appendChild(line('Page title contains',
        textInput(scenario.keyword, 'keyword', (v) => { scenario.keyword = v; })));
    } else {
      const apps = el('ul', { className: 'bundle-list' });
      scenario.macBundle.forEach((bundle, i) => {
        const remove = button('Remove', () => {
          scenario.macBundle.splice(i, 1);
          render();
        }, 'link');
        remove.disabled = loadFailed();
        apps.appendChild(el('li', { attrs: { 'data-bundle': bundle } }, [el('span', { text: bundle }), remove]));
      });
      const running = button('Running Apps…', () => ask('runningApps', (data) => {
        appLists.set(index, Array.isArray(data.apps) ? data.apps : []);
        render();
      }));
      running.dataset.action = 'runningApps';
      const pick = button('Choose App…', () => ask('pickApp', (data) => {
        if (typeof data.macBundle === 'string') {
          addBundle(scenario, data.macBundle, data.name);
          message = { text: '', error: false };
        } else {
          message = { text: 'That item has no bundle identifier, so Quillcast cannot recognise it.', error: true };
        }
        render();
      }));
      pick.dataset.action = 'pickApp';
      running.disabled = pick.disabled = loadFailed();
      const controls = el('div', { className: 'inline' }, [running, pick]);
      const list = appLists.get(index);
      if (list) {
        const choice = el('select', { attrs: { 'data-field': 'runningApp' } });
        for (const app of list) {
          if (!app || typeof app.macBundle !== 'string') continue;
          const name = typeof app.name === 'string' ? app.name : app.macBundle;
          choice.appendChild(el('option', { text: `${name} (${app.macBundle})`, attrs: { value: app.macBundle } }));
        }
        const add = button('Add', () => {
          const app = list.find((a) => a && a.macBundle === choice.value);
          if (app) addBundle(scenario, app.macBundle, app.name);
          appLists.delete(index);
          render();
        });
        add.dataset.action = 'addRunningApp';
        add.disabled = choice.options.length === 0;
        controls.append(choice, add);
      }
      detail.appendChild(line('Applications', el('div', {}, [apps, controls])));
    }
    for (const [gesture, title] of gestures) {
      detail.appendChild(line(title, bindingEditor(() => scenario[gesture], (b) => {
        if (b === undefined) delete scenario[gesture];
        else scenario[gesture] = b;
      }, true, `${scenario.id}.${gesture}`)));
    }
    return detail;
  }

  function addSection() {
    const present = new Set(draft.scenarios.map((s) => s.id));
    const templates = catalog().templates.filter((t) => t && typeof t.id === 'string' && !present.has(t.id));
    const choice = el('select', { attrs: { 'data-field': 'template' } });
    for (const t of templates) choice.appendChild(el('option', { text: String(t.name), attrs: { value: t.id } }));
    const addTemplate = button('Add', () => {
      const t = templates.find((x) => x.id === choice.value);
      if (!t) return;
      draft.scenarios.push(copy(t));
      expanded = draft.scenarios.length - 1;
      render();
    });
    addTemplate.dataset.action = 'addTemplate';
    const fresh = (kind) => () => {
      scenarioCounter += 1;
      const scenario = { id: `user.${Date.now().toString(36)}.${scenarioCounter}`, name: '', kind, enabled: true,
        macBundle: [], winExe: [] };
      if (kind === 'web') scenario.keyword = '';
      draft.scenarios.push(scenario);
      expanded = draft.scenarios.length - 1;
      render();
    };
    const newApp = button('New for an App', fresh('app'));
    newApp.dataset.action = 'newApp';
    const newWeb = button('New for a Web Page', fresh('web'));
    newWeb.dataset.action = 'newWeb';
    const controls = el('div', { className: 'inline' }, [newApp, newWeb]);
    if (templates.length) controls.prepend(choice, addTemplate);
    for (const node of [choice, addTemplate, newApp, newWeb]) node.disabled = loadFailed();
    return line('Add', controls);
  }

  // --- Status line and the save button, updated without rebuilding the inputs.
  const failedBanner = el('div', { className: 'banner error', attrs: { id: 'shortcuts-load-failed' } }, [
    el('span', { className: 'banner-text',
      text: 'The stored pencil shortcuts could not be read, so changes cannot be saved.' }),
  ]);
  const status = el('span', { className: 'note', attrs: { id: 'shortcuts-status', 'aria-live': 'polite' } });
  const revert = button('Revert', () => {
    stopRecording();
    reset();
    message = { text: '', error: false };
    render();
  });
  revert.id = 'shortcuts-revert';
  const saveButton = button('Save', save, 'primary');
  saveButton.id = 'shortcuts-save';

  function refreshStatus() {
    const failed = loadFailed();
    failedBanner.hidden = !failed;
    let text = message.text;
    let error = message.error;
    if (!text && dirty() && stale() && !saving) {
      text = 'The shortcuts were changed elsewhere; saving these would be refused. Revert to see them.';
      error = true;
    } else if (!text && dirty()) {
      text = 'Unsaved changes.';
    }
    setText(status, text);
    status.classList.toggle('error', error);
    status.dataset.revision = baseRevision === null ? '' : String(baseRevision);
    saveButton.disabled = failed || saving !== null || !dirty();
    revert.disabled = saving !== null || !dirty();
  }

  function render() {
    if (!open || !draft) return;
    const focused = document.activeElement && body.contains(document.activeElement)
      ? document.activeElement.dataset.field : null;
    const global = el('div', { className: 'shortcut-global' }, [el('h3', { text: 'Everywhere' })]);
    for (const [gesture, title] of gestures) {
      global.appendChild(line(title, bindingEditor(() => draft[gesture], (b) => { draft[gesture] = b; }, false,
        `global.${gesture}`)));
    }
    const list = el('div', { className: 'scenario-list', attrs: { id: 'scenario-list' } },
      draft.scenarios.map(scenarioRow));
    const scenarios = el('div', { className: 'shortcut-scenarios' }, [
      el('h3', { text: 'For apps and web pages' }), list, addSection()]);
    const footer = el('div', { className: 'inline shortcut-footer' }, [status, revert, saveButton]);
    const top = scroller.scrollTop;
    scroller.replaceChildren(global, scenarios);
    body.replaceChildren(failedBanner, scroller, footer);
    scroller.scrollTop = top;
    refreshStatus();
    if (focused) {
      const again = body.querySelector(`.scenario-detail [data-field="${focused}"]`);
      if (again) again.focus();
    }
  }

  function show() {
    if (!snapshot) return;
    open = true;
    reset();
    expanded = -1;
    message = { text: '', error: false };
    render();
    QC.shell.openDialog('Pencil shortcuts', body, () => {
      // Closing the dialog stops the native recorder; the page forgets what it waited for.
      open = false;
      recording = null;
      waiting.clear();
    });
  }

  on('stateSnapshot', (next) => {
    const wasFailed = loadFailed();
    snapshot = next;
    if (!open) return;
    if (saving) return;  // the answer decides
    if (wasFailed !== loadFailed()) {
      render();
      return;
    }
    if (!dirty()) {
      const current = JSON.stringify(settings().pencilShortcuts || null);
      if (current !== base || settings().pencilRevision !== baseRevision) {
        reset();
        render();
        return;
      }
    }
    refreshStatus();
  });

  return { show, chordLabel, bindingSummary, isOpen: () => open };
})();
