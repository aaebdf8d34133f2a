// The tool bar's tabs in their order: key, button text, body, and the load that a press of the
// button starts (for the tabs that load their rows themselves). Each tab lives in its own file,
// with what its buttons do; what opens or saves a dialog lives with the dialog (../dialogs/).
import { html } from "../html.js";
import { HomeTab } from "./home.js";
import { ServerTab } from "./server.js";
import { UsersGroupsTab } from "./usersgroups.js";
import { PermissionsTab } from "./permissions.js";
import { DepotsTab } from "./depots.js";
import { AccessTab } from "./access.js";
import * as tokens from "./tokens.js";
import * as triggers from "./triggers.js";
import * as audit from "./audit.js";

export const TABS = [
  { key: "home", text: "🏠 Home", body: HomeTab },
  { key: "server", text: "Server", body: ServerTab },
  { key: "usersgroups", text: "👥 Users & Groups", body: UsersGroupsTab },
  { key: "permissions", text: "🔑 Permissions", body: PermissionsTab },
  { key: "depots", text: "🗄 Depots", body: DepotsTab },
  { key: "access", text: "🛂 Access", body: AccessTab },
  { key: "tokens", text: "🤖 CI Tokens", body: tokens.TokensTab, onPress: () => tokens.onPress?.() },
  { key: "triggers", text: "⚡ Triggers", body: triggers.TriggersTab, onPress: () => triggers.onPress?.() },
  { key: "audit", text: "📜 Audit", body: audit.AuditTab, onPress: () => audit.onPress?.() },
];

export function TabBody({ state }) {
  const tab = TABS.find((t) => t.key === state.currentTab) ?? TABS[0];
  return html`<div class="tabbody"><${tab.body} state=${state} /></div>`;
}
