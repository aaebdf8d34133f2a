import { html } from "../html.js";
import { shownAddress } from "../address_logic.js";

export function TitleBar({ state }) {
  return html`<div class="titlebar">
    Corvandel Vorn — Admin Console${
      state.signedIn && html`\u00a0·\u00a0<span class="muted">${state.userEmail} @ ${shownAddress(state.serverAddress)}</span>`
    }
  </div>`;
}
