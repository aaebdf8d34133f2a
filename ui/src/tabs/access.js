import { html } from "../html.js";

export function AccessTab() {
  return html`<h2 class="tabheading">Access</h2>`;
}
