import { html } from "../html.js";

export function UsersGroupsTab() {
  return html`<h2 class="tabheading">Users & Groups</h2>`;
}
