import { html } from "../html.js";

export function DepotsTab() {
  return html`<h2 class="tabheading">Depots</h2>`;
}
