// The tool bar's tabs in their order: key, button text, body, and the load that a press of the
// button starts (for the tabs that load their rows themselves).
import { html } from "../html.js";
import { HomeTab } from "./home.js";

const heading = (title) => () => html`<h2 class="tabheading">${title}</h2>`;

export const TABS = [
  { key: "home", text: "🏠 Home", body: HomeTab },
  { key: "server", text: "Server", body: heading("Vorn Server Settings") },
  { key: "usersgroups", text: "👥 Users & Groups", body: heading("Users & Groups") },
  { key: "permissions", text: "🔑 Permissions", body: heading("Permissions") },
  { key: "depots", text: "🗄 Depots", body: heading("Depots") },
  { key: "access", text: "🛂 Access", body: heading("Access") },
  { key: "tokens", text: "🤖 CI Tokens", body: heading("CI Tokens") },
  { key: "triggers", text: "⚡ Triggers", body: heading("Triggers") },
  { key: "audit", text: "📜 Audit", body: heading("Audit") },
];

export function TabBody({ state }) {
  const tab = TABS.find((t) => t.key === state.currentTab) ?? TABS[0];
  return html`<div class="tabbody"><${tab.body} state=${state} /></div>`;
}
