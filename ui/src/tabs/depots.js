// Depots: the server's depots with the repository behind each; create one, remove one after
// asking. The tab loads nothing itself; the list comes from the page's refresh.
import { html } from "../html.js";
import { update } from "../store.js";
import { confirmThen } from "../actions.js";
import { invokeAs } from "../context.js";
import { removeDepotQuestion, removeDepotSuccess } from "../users_logic.js";
import { RowButtons, TextCell } from "./table.js";
import { ScrollTable } from "./scrolltable.js";
import { PaneHeader } from "../widgets.js";

const HEADERS = ["Depot", "Vorn Repo", { text: "", className: "ar" }];
const COLUMNS = [null, null, { fit: 0.4 }];

export function confirmRemoveDepot(depot) {
  const name = depot.name;
  return confirmThen(removeDepotQuestion(name), (context) => invokeAs(context, "delete_depot", { id: depot.id }), removeDepotSuccess(name));
}

const depotRow = (depot) => html`<${TextCell} value=${depot.name} />
  <${TextCell} className="mono small" value=${depot.vorn_repo} />
  <${RowButtons} className="ar"><button class="danger" onClick=${() => confirmRemoveDepot(depot)}>Remove</button><//>`;

export function DepotsTab({ state }) {
  const { depots } = state;
  return html`<section class="pane full depots">
    <${PaneHeader} label=${`Depots — ${depots.length}`}>
      <button class="new" onClick=${() => update({ openDialog: "depot" })}>New Depot</button>
    <//>
    <${ScrollTable} headers=${HEADERS} columns=${COLUMNS} rows=${depots} row=${depotRow} empty="No depots yet — click New Depot" />
  </section>`;
}
