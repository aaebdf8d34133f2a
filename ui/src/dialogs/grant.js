// The grant dialog: a permission for a user or a group on a depot, at a level, optionally for a
// path only, optionally as a no-access exclusion. Every value survives closing the dialog; a
// grant that succeeds empties only the path and clears the deny box.
import { html } from "../html.js";
import { defineState, state, update } from "../store.js";
import { invokeAs, isCurrent, sessionContext } from "../context.js";
import { runAction } from "../actions.js";
import { depotLabel, groupLabel, userLabel } from "../format.js";
import { plainOptions, recordOptions } from "../choices.js";
import { Choice } from "../widgets.js";
import { GRANT_LEVELS, canGrant, grantArgs, grantSuccessText } from "../users_logic.js";
import { DialogFrame } from "./frame.js";

defineState({
  grantKind: "user",
  grantUserId: "",
  grantGroupId: "",
  grantDepotId: "",
  grantLevel: "read",
  grantPath: "",
  grantDeny: false,
});

const KINDS = plainOptions(["user", "group"]);
const LEVELS = plainOptions(GRANT_LEVELS);

export function submitGrant() {
  const args = grantArgs(state);
  const context = sessionContext();
  return runAction(async () => {
    await invokeAs(context, "grant", args);
    if (isCurrent(context)) update({ grantPath: "", grantDeny: false });
  }, grantSuccessText(state));
}

function GrantDialog({ state }) {
  const byUser = state.grantKind === "user";
  const principalKey = byUser ? "grantUserId" : "grantGroupId";
  const principals = byUser ? recordOptions(state.users, "email") : recordOptions(state.groups, "name");
  const missingPrincipal = (id) => (byUser ? userLabel(state.users, id) : groupLabel(state.groups, id));
  return html`<${DialogFrame} title="Grant Permission" saveText="Grant" onSave=${submitGrant} canSave=${canGrant(state)} busy=${state.busy}>
    <div class="mform">
      <label for="gr-kind">Principal</label>
      <div class="row">
        <${Choice} id="gr-kind" value=${state.grantKind} options=${KINDS} onChoose=${(value) => update({ grantKind: value })} />
        <${Choice}
          id="gr-principal"
          key=${state.grantKind}
          value=${state[principalKey]}
          placeholder="choose…"
          options=${principals}
          missingText=${missingPrincipal}
          onChoose=${(value) => update({ [principalKey]: value })}
        />
      </div>
      <label for="gr-depot">Depot</label>
      <${Choice}
        id="gr-depot"
        value=${state.grantDepotId}
        placeholder="choose…"
        options=${recordOptions(state.depots, "name")}
        missingText=${(id) => depotLabel(state.depots, id)}
        onChoose=${(value) => update({ grantDepotId: value })}
      />
      <label for="gr-level">Level</label>
      <${Choice}
        id="gr-level"
        value=${state.grantLevel}
        options=${LEVELS}
        disabled=${state.grantDeny}
        onChoose=${(value) => update({ grantLevel: value })}
      />
      <label for="gr-path">Path scope</label>
      <input
        id="gr-path"
        type="text"
        spellcheck=${false}
        autocomplete="off"
        placeholder="(optional) e.g. Plugins/Ferrule/Source/  — blank = whole depot"
        value=${state.grantPath}
        onInput=${(e) => update({ grantPath: e.currentTarget.value })}
      />
      <label>No access</label>
      <label class="cbrow">
        <input class="cb" type="checkbox" checked=${state.grantDeny} onChange=${(e) => update({ grantDeny: e.currentTarget.checked })} />
        ${" Deny (exclude this path — overrides broader grants)"}
      </label>
    </div>
  <//>`;
}

export const DIALOGS = {
  grant: { body: GrantDialog, wide: true },
};
