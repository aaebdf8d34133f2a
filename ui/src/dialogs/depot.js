// The New Depot dialog. The console creates static depots only: there is no repository field,
// and the repository name is always sent as null.
import { html } from "../html.js";
import { defineState, state, update } from "../store.js";
import { invokeAs, isCurrent, sessionContext } from "../context.js";
import { runAction } from "../actions.js";
import { DialogFrame } from "./frame.js";

defineState({ newDepotName: "" });

export function submitNewDepot() {
  const name = state.newDepotName;
  const context = sessionContext();
  return runAction(async () => {
    await invokeAs(context, "create_depot", { name, vornRepo: null });
    if (isCurrent(context)) update({ newDepotName: "" });
  }, "Created depot.");
}

function NewDepotDialog({ state }) {
  return html`<${DialogFrame} title="New Depot" onSave=${submitNewDepot} canSave=${state.newDepotName !== ""} busy=${state.busy}>
    <div class="mform">
      <label for="nd-name">Depot name</label>
      <input
        id="nd-name"
        type="text"
        spellcheck=${false}
        autocomplete="off"
        value=${state.newDepotName}
        onInput=${(e) => update({ newDepotName: e.currentTarget.value })}
      />
    </div>
  <//>`;
}

export const DIALOGS = {
  depot: { body: NewDepotDialog },
};
