// Permissions: every grant and no-access exclusion of the server, in the order received;
// removed at once with "✕". The tab loads nothing itself; the list comes from the page's
// refresh.
import { html } from "../html.js";
import { update } from "../store.js";
import { invokeAs, sessionContext } from "../context.js";
import { runAction } from "../actions.js";
import { classToken, depotLabel, groupLabel, userLabel } from "../format.js";
import { levelCell, pathScopeText } from "../users_logic.js";
import { RowButtons, TextCell } from "./table.js";
import { ScrollTable } from "./scrolltable.js";
import { PaneHeader } from "../widgets.js";

const HEADERS = ["#", "Access Level", "Type", "Principal", "Depot", "Path scope", ""];
const COLUMNS = [{ fit: 0.1 }, { fit: 0.2 }, { fit: 0.15 }, null, null, null, { fit: 0.2 }];

export function removePermission(id) {
  const context = sessionContext();
  return runAction(() => invokeAs(context, "delete_permission", { id }), "Removed permission.");
}

function permissionRow(state, permission, index) {
  const level = levelCell(permission);
  const principal =
    permission.principal_kind === "user" ? userLabel(state.users, permission.principal_id) : groupLabel(state.groups, permission.principal_id);
  return html`<td class="muted">${index + 1}</td>
    <td title=${level.text}><span class=${`lvl ${classToken(level.tone)}`}>${level.text}</span></td>
    <${TextCell} value=${permission.principal_kind} />
    <${TextCell} value=${principal} />
    <${TextCell} value=${depotLabel(state.depots, permission.depot)} />
    <${TextCell} className="mono" value=${pathScopeText(permission)} />
    <${RowButtons}><button class="danger" onClick=${() => removePermission(permission.id)}>✕</button><//>`;
}

export function PermissionsTab({ state }) {
  const { permissions } = state;
  return html`<section class="pane full permissions">
    <${PaneHeader} label=${`Protections — ${permissions.length} grants`}>
      <button class="new" onClick=${() => update({ openDialog: "grant" })}>Grant…</button>
    <//>
    <${ScrollTable}
      headers=${HEADERS}
      columns=${COLUMNS}
      rows=${permissions}
      row=${(permission, index) => permissionRow(state, permission, index)}
      rowClass=${(permission) => (permission.deny === true ? "denyrow" : undefined)}
      empty="No grants yet — click Grant…"
    />
  </section>`;
}
