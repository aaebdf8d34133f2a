// The dialog overlay: a click outside the box closes the dialog, clicks inside stay there.
import { html } from "../html.js";
import { update } from "../store.js";
import { DIALOGS } from "../dialogs/index.js";

export function DialogOverlay({ state }) {
  const dialog = DIALOGS[state.openDialog];
  const close = (event) => {
    if (event.target === event.currentTarget) update({ openDialog: null });
  };
  return html`<div class="overlay" onClick=${close}>
    <div class="modal">${dialog ? html`<${dialog.body} state=${state} />` : null}</div>
  </div>`;
}
