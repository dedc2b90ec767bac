// Small DOM helpers. Every text that comes from outside the page (names, messages, versions) is set
// with textContent, never parsed as markup.
'use strict';

window.QC = window.QC || {};

QC.dom = (() => {
  // An element with optional class, text and attributes; children are appended in order.
  function el(tag, options = {}, children = []) {
    const node = document.createElement(tag);
    if (options.className) node.className = options.className;
    if (options.text !== undefined) node.textContent = String(options.text);
    if (options.attrs) {
      for (const [name, value] of Object.entries(options.attrs)) node.setAttribute(name, String(value));
    }
    if (options.onClick) node.addEventListener('click', options.onClick);
    for (const child of children) if (child) node.appendChild(child);
    return node;
  }

  // Sets the text only when it changed, so selections and focus survive re-renders.
  function setText(node, text) {
    const value = text === undefined || text === null ? '' : String(text);
    if (node.textContent !== value) node.textContent = value;
  }

  function slot(pane, name) {
    return document.querySelector(`#pane-${pane} [data-slot="${name}"]`);
  }

  // A card with a heading; returns {card, body}.
  function card(title) {
    const body = el('div', { className: 'card-body' });
    const card = el('div', { className: 'card' }, [el('h2', { text: title }), body]);
    return { card, body };
  }

  // A labelled row: label on the left, control on the right, optional note below.
  function row(label, control, note) {
    const noteNode = el('div', { className: 'note' });
    if (note) noteNode.textContent = note;
    const node = el('div', { className: 'row' }, [
      el('div', { className: 'row-label' }, [el('span', { text: label }), noteNode]),
      el('div', { className: 'row-control' }, [control]),
    ]);
    return { node, note: noteNode };
  }

  // A switch bound to a setting; `set(value)` shows a value, onChange gets the user's choice.
  function toggle(name, onChange) {
    const input = el('input', { attrs: { type: 'checkbox', role: 'switch', 'data-setting': name } });
    input.addEventListener('change', () => onChange(input.checked));
    return {
      node: el('label', { className: 'switch' }, [input, el('span', { className: 'knob' })]),
      input,
      set(value) {
        if (document.activeElement !== input || input.checked !== Boolean(value)) input.checked = Boolean(value);
      },
    };
  }

  // A button group of which one is chosen: choices [{value, label}].
  function segmented(name, choices, onChange) {
    const node = el('div', { className: 'segmented', attrs: { role: 'radiogroup', 'data-setting': name } });
    const buttons = new Map();
    for (const choice of choices) {
      const button = el('button', {
        text: choice.label,
        attrs: { type: 'button', role: 'radio', 'data-value': choice.value },
        onClick: () => onChange(choice.value),
      });
      buttons.set(choice.value, button);
      node.appendChild(button);
    }
    return {
      node,
      set(value) {
        for (const [key, button] of buttons) {
          const on = key === value;
          button.classList.toggle('selected', on);
          button.setAttribute('aria-checked', on ? 'true' : 'false');
        }
      },
    };
  }

  // A drop-down whose options can change: setOptions([{value, label}]) keeps the chosen value.
  function select(name, onChange) {
    const input = el('select', { attrs: { 'data-setting': name } });
    input.addEventListener('change', () => onChange(input.value));
    let shown = '';
    return {
      node: input,
      input,
      setOptions(options) {
        const key = JSON.stringify(options);
        if (key === shown) return;
        shown = key;
        const chosen = input.value;
        input.replaceChildren(...options.map((o) => el('option', { text: o.label, attrs: { value: o.value } })));
        input.value = chosen;
      },
      set(value) {
        if (input.value !== value) input.value = value === undefined ? '' : value;
      },
    };
  }

  // A range slider that reports on release; `format` gives the value's text beside it.
  function slider(name, min, max, step, format, onChange) {
    const input = el('input', { attrs: { type: 'range', min, max, step, 'data-setting': name } });
    const value = el('span', { className: 'slider-value' });
    let dragging = false;
    input.addEventListener('input', () => {
      dragging = true;
      setText(value, format(Number(input.value)));
    });
    input.addEventListener('change', () => {
      dragging = false;
      onChange(Number(input.value));
    });
    return {
      node: el('div', { className: 'slider' }, [input, value]),
      input,
      set(number) {
        if (dragging || typeof number !== 'number') return;
        input.value = String(number);
        setText(value, format(number));
      },
    };
  }

  function button(label, onClick, className = '') {
    return el('button', { text: label, className, attrs: { type: 'button' }, onClick });
  }

  return { el, setText, slot, card, row, toggle, segmented, select, slider, button };
})();
