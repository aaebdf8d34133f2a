import { html } from "../html.js";

export function PermissionsTab() {
  return html`<h2 class="tabheading">Permissions</h2>`;
}
