// Small controls that several tabs and dialogs share.
import { html } from "./html.js";
import { keepCurrent } from "./choices.js";

// A selector bound to `value`. `placeholder` (optional) is the first option, with the empty
// value. A value that is not among `options` stays selectable (see choices.js), labelled by
// `missingText(value)`; so do the values of `keep` (such as the server's own value of a
// setting). onChoose(value) runs when the administrator picks an option.
export function Choice({ value, options, placeholder, keep = [], onChoose, disabled = false, missingText, className, id }) {
  const choices = placeholder === undefined ? options : [{ value: "", text: placeholder }, ...options];
  const shown = keepCurrent(choices, [value, ...keep], missingText);
  return html`<select id=${id} class=${className} value=${value ?? ""} disabled=${disabled} onChange=${(e) => onChoose(e.currentTarget.value)}>
    ${shown.map((option) => html`<option key=${option.value} value=${option.value}>${option.text}</option>`)}
  </select>`;
}

// A secret shown once to be copied: a bold label over a read-only text area whose whole text is
// selected when it gets the focus (by Tab) and at the end of every click in it. Engines undo a
// selection made in the focus event itself (WebKitGTK puts back the caret of the last visit
// once the event is over), so the focus selects again just after it; a press places the caret,
// and a release inside a selection collapses it, so the release selects all in place of what it
// would do.
const selectAll = (event) => event.currentTarget.select();
const selectAllOnFocus = (event) => {
  const box = event.currentTarget;
  box.select();
  setTimeout(() => {
    if (document.activeElement === box) box.select();
  }, 0);
};
const selectAllOnRelease = (event) => {
  event.preventDefault();
  selectAll(event);
};
export function CopyBox({ label, text }) {
  return html`<div class="tokenbox">
    <div class="hdrlabel">${label}</div>
    <textarea
      readonly
      rows="3"
      class="mono small"
      spellcheck=${false}
      autocomplete="off"
      value=${text}
      onFocus=${selectAllOnFocus}
      onMouseUp=${selectAllOnRelease}
    ></textarea>
  </div>`;
}

// The header bar of a pane: a label (optional) and the buttons that follow it.
export const PaneHeader = ({ label, children }) =>
  html`<div class="panehdr">${label !== undefined && html`<span class="hdrlabel">${label}</span>`}${children}</div>`;
