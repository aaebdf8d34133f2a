// The common shape of the page's own dialogs: a head, a body, and a foot with the confirming
// button (disabled while busy or while the form is not ready) and "Cancel". The overlay finds
// the confirming button by its data-dialog mark when it places the focus.
import { html } from "../html.js";
import { update } from "../store.js";

export const closeDialog = () => update({ openDialog: null });

export function DialogFrame({ title, saveText = "Save", onSave, canSave = true, busy, cancelText = "Cancel", children }) {
  return html`<div class="mhead" id="dialog-title">${title}</div>
    ${children}
    <div class="mfoot">
      ${onSave && html`<button class="primary" data-dialog="primary" disabled=${busy || !canSave} onClick=${onSave}>${saveText}</button>`}
      <button onClick=${closeDialog}>${cancelText}</button>
    </div>`;
}
