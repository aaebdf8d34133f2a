// The common shape of the page's boxes over the window: the overlay that covers the window
// and holds the box, and the frame inside the box: a head, a body, and a foot with the
// confirming button (disabled while busy or while the form is not ready) and "Cancel". The
// dialog overlay finds the closing button by its data-dialog mark when it places the focus.
import { html } from "../html.js";
import { update } from "../store.js";

export const closeDialog = () => update({ openDialog: null });

// className: classes of the overlay's own beside `overlay`. onClick: what a click on the
// overlay does (it sees the clicks inside the box too). box: the box's attributes. wide: the
// wider box, for a dialog whose selects and fields hold long texts side by side.
export function Overlay({ className, onClick, box = {}, wide = false, children }) {
  return html`<div class=${className ? `overlay ${className}` : "overlay"} onClick=${onClick}>
    <div ...${box} class=${wide ? "modal wide" : "modal"}>${children}</div>
  </div>`;
}

// titleId: the head's id, which the dialog overlay labels its box with (null: none). foot: the
// foot's buttons, in place of the confirming button and "Cancel".
export function DialogFrame({
  title,
  titleId = "dialog-title",
  saveText = "Save",
  onSave,
  canSave = true,
  busy,
  cancelText = "Cancel",
  foot,
  children,
}) {
  return html`<div class="mhead" id=${titleId ?? undefined}>${title}</div>
    ${children}
    <div class="mfoot">
      ${
        foot ??
        html`${onSave && html`<button class="primary" data-dialog="primary" disabled=${busy || !canSave} onClick=${onSave}>${saveText}</button>`}
          <button data-dialog="close" onClick=${closeDialog}>${cancelText}</button>`
      }
    </div>`;
}
