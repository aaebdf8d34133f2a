import { html } from "../html.js";

export function ServerTab() {
  return html`<h2 class="tabheading">Vorn Server Settings</h2>`;
}
