// The Audit tab: the most recent rows of the server's audit log, read-only, in the order the
// server sent them. Loaded on every press of the tab button and by "Refresh"; changes made
// elsewhere in the console do not reload it.
import { html } from "../html.js";
import { defineState } from "../store.js";
import { DataTable } from "./table.js";
import { quietListLoad } from "../tab_lists.js";
import { auditLabel, cellText, localDateTime } from "../access_logic.js";

defineState({ auditRows: [] }, "server");

export const loadAudit = quietListLoad("list_audit", "auditRows", "audit");

// Started by every press of the tab button.
export function onPress() {
  loadAudit();
}

function AuditRow({ row }) {
  return html`<td class="small">${localDateTime(row.ts)}</td>
    <td>${cellText(row.actor)}</td>
    <td class="mono small">${cellText(row.action)}</td>
    <td class="muted small">${cellText(row.target)}</td>
    <td class="muted small">${cellText(row.detail)}</td>
    <td class="mono small">${cellText(row.ip)}</td>`;
}

export function AuditTab({ state }) {
  const rows = state.auditRows;
  return html`<section>
    <div class="panehdr">
      <span class="hdrlabel">${auditLabel(rows)}</span>
      <button disabled=${state.busy} onClick=${() => loadAudit()}>Refresh</button>
    </div>
    <${DataTable}
      headers=${["When", "Actor", "Action", "Target", "Detail", "IP"]}
      rows=${rows}
      rowKey=${(row, i) => i}
      row=${(row) => html`<${AuditRow} row=${row ?? {}} />`}
      empty="No audit entries."
    />
  </section>`;
}
