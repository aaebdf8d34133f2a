import { html } from "../html.js";

export function TriggersTab() {
  return html`<h2 class="tabheading">Triggers</h2>`;
}

// Started by every press of the tab button.
export function onPress() {}
