import { html } from "../html.js";

export function TokensTab() {
  return html`<h2 class="tabheading">CI Tokens</h2>`;
}

// Started by every press of the tab button.
export function onPress() {}
