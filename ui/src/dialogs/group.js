// The group dialogs: New Group, and the members dialog (sync scope, members, adding and
// removing them). Membership changes leave the dialog open and reload only what they touch.
import { html } from "../html.js";
import { defineState, state, update } from "../store.js";
import { logMessage } from "../log.js";
import { errorText } from "../ipc.js";
import { invokeAs, isCurrent, sessionContext } from "../context.js";
import { expectList, startLoad } from "../loads.js";
import { loadGroups } from "../refresh.js";
import { runAction, runMemberAction } from "../actions.js";
import { userLabel } from "../format.js";
import { Choice } from "../widgets.js";
import { SYNC_SCOPES, scopeOf, usersToAdd } from "../users_logic.js";
import { DialogFrame } from "./frame.js";
import { DataTable, RowButtons, TextCell } from "../tabs/table.js";

defineState({ newGroupName: "", membersGroup: null, members: [], memberToAdd: "" });

// Each opening of the members dialog is a view of its own: a member list that arrives for an
// earlier view (another group, or the same group opened again) is dropped, and so is one that
// arrives after sign-out.
let membersView = 0;

const showsView = (context, view) => isCurrent(context) && view === membersView && state.openDialog === "members";

export function submitNewGroup() {
  const name = state.newGroupName;
  const context = sessionContext();
  return runAction(async () => {
    await invokeAs(context, "create_group", { name });
    if (isCurrent(context)) update({ newGroupName: "" });
  }, "Created group.");
}

// The members of the group shown; a failure goes to the caller.
export async function loadMembers(context = sessionContext(), view = membersView) {
  const group = state.membersGroup;
  if (!group) return;
  const apply = startLoad(context);
  const reply = expectList(await invokeAs(context, "list_members", { group: group.id }));
  if (showsView(context, view) && state.membersGroup?.id === group.id) apply({ members: reply });
}

export async function openMembers(group) {
  membersView += 1;
  const view = membersView;
  const context = sessionContext();
  update({ membersGroup: { ...group }, members: [], memberToAdd: "", openDialog: "members" });
  try {
    await loadMembers(context, view);
  } catch (failure) {
    if (showsView(context, view)) logMessage(`members: ${errorText(failure)}`, "error");
  }
}

export function addMember() {
  const user = state.memberToAdd;
  const group = state.membersGroup;
  if (!group || user === "") return Promise.resolve();
  const context = sessionContext();
  const view = membersView;
  return runMemberAction(async () => {
    await invokeAs(context, "add_member", { group: group.id, user });
    if (showsView(context, view)) update({ memberToAdd: "" });
    await loadMembers(context, view);
  }, "Added member.");
}

export function removeMember(userId) {
  const group = state.membersGroup;
  if (!group) return Promise.resolve();
  const context = sessionContext();
  const view = membersView;
  return runMemberAction(async () => {
    await invokeAs(context, "remove_member", { group: group.id, user: userId });
    await loadMembers(context, view);
  }, "Removed member.");
}

export function setGroupScope(scope) {
  const group = state.membersGroup;
  if (!group) return Promise.resolve();
  const context = sessionContext();
  const view = membersView;
  return runMemberAction(async () => {
    await invokeAs(context, "set_group_scope", { group: group.id, scope });
    if (showsView(context, view) && state.membersGroup?.id === group.id) {
      update({ membersGroup: { ...state.membersGroup, sync_scope: scope } });
    }
    await loadGroups(context);
  }, `Sync scope → ${scope}.`);
}

function NewGroupDialog({ state }) {
  return html`<${DialogFrame} title="New Group" onSave=${submitNewGroup} canSave=${state.newGroupName !== ""} busy=${state.busy}>
    <div class="mform">
      <label for="ng-name">Group name</label>
      <input
        id="ng-name"
        type="text"
        spellcheck=${false}
        autocomplete="off"
        value=${state.newGroupName}
        onInput=${(e) => update({ newGroupName: e.currentTarget.value })}
      />
    </div>
  <//>`;
}

// The members' table keeps to the dialog's width: each member is two lines, the address over
// the name, so that an address has the width of the table beside the Remove button. Longer
// texts are cut, with the whole text as the cell's tooltip.
function MemberRows({ members, busy }) {
  return html`<div class="tablewrap membertable">
    <${DataTable}
      className="lined"
      rows=${members}
      row=${(member) => html`<${TextCell} value=${member.email} />
        <${TextCell} className="muted small" value=${member.display_name} />
        <${RowButtons}><button class="danger" disabled=${busy} onClick=${() => removeMember(member.id)}>Remove</button><//>`}
    />
  </div>`;
}

function MembersDialog({ state }) {
  const group = state.membersGroup;
  const members = state.members;
  const missingUser = (id) => userLabel(state.users, id);
  return html`<${DialogFrame} title=${`Members — ${group?.name ?? ""}`} cancelText="Done" busy=${state.busy}>
    <div class="mform">
      <label for="mg-scope">Sync scope</label>
      <${Choice} id="mg-scope" value=${scopeOf(group)} options=${SYNC_SCOPES} disabled=${state.busy} onChoose=${setGroupScope} />
      <label>Current members (${members.length})</label>
      ${members.length === 0 ? html`<span class="muted">No members yet.</span>` : html`<${MemberRows} members=${members} busy=${state.busy} />`}
      <label for="mg-add">Add member</label>
      <div class="row">
        <${Choice}
          id="mg-add"
          value=${state.memberToAdd}
          placeholder="choose user…"
          options=${usersToAdd(state.users, members)}
          missingText=${missingUser}
          onChoose=${(value) => update({ memberToAdd: value })}
        />
        <button class="primary" disabled=${state.busy || state.memberToAdd === ""} onClick=${addMember}>Add</button>
      </div>
    </div>
  <//>`;
}

export const DIALOGS = {
  group: { body: NewGroupDialog },
  members: { body: MembersDialog, wide: true },
};
