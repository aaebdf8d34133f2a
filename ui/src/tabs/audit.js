import { html } from "../html.js";

export function AuditTab() {
  return html`<h2 class="tabheading">Audit</h2>`;
}

// Started by every press of the tab button.
export function onPress() {}
