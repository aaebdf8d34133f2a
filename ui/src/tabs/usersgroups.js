// Users & Groups: the users and the groups of the server side by side, each with its filter.
// The tab loads nothing itself; the lists come from the page's refresh. Row actions get the
// record of their row, whatever the filter shows.
import { useMemo } from "preact/hooks";
import { html } from "../html.js";
import { defineState, update } from "../store.js";
import { classToken } from "../format.js";
import { filterList, filterUsers, groupMatchesFilter, userKeysOf } from "../users_logic.js";
import { confirmBlockUser, confirmRemoveUser, confirmRevokeUser, openUserEdit, promptTicketLifetime } from "../dialogs/user.js";
import { openMembers } from "../dialogs/group.js";
import { RowButtons, TextCell } from "./table.js";
import { ScrollTable } from "./scrolltable.js";
import { PaneHeader } from "../widgets.js";

// The filters keep their text across tabs and sign-outs.
defineState({ userFilter: "", groupFilter: "" });

// The users table keys its rows by their place, renewed with each new list: a keystroke in the
// filter then puts other users into the rows already drawn instead of building new ones, and a
// reload still builds its rows afresh (a button that had the focus does not pass to another
// user).
let listGeneration = 0;

const USER_HEADERS = ["User", "Email", "Status", ""];
// A line of text over a line of buttons, as the sheet draws a user's row.
const USER_ROW_HEIGHT = 51;
const GROUP_HEADERS = ["Group", "ID", ""];
const GROUP_COLUMNS = [null, { fit: 0.5 }, { fit: 0.4 }];

function userRow(user) {
  const status = String(user.status ?? "");
  return html`<${TextCell} value=${user.display_name} />
    <${TextCell} value=${user.email} />
    <td title=${status}><span class=${`st st-${classToken(status)}`}>${status}</span></td>
    <${RowButtons}>
      <button onClick=${() => openUserEdit(user)}>Edit</button>
      <button title="How long this user's login ticket lasts before they must sign in again" onClick=${() => promptTicketLifetime(user)}>
        Ticket…
      </button>
      <button title="Sign this user out everywhere. They can log in again." onClick=${() => confirmRevokeUser(user)}>Revoke</button>
      <button class="danger" title="Revoke every ticket AND disable the account — instant lockout" onClick=${() => confirmBlockUser(user)}>
        Revoke + Block
      </button>
      <button class="danger" onClick=${() => confirmRemoveUser(user)}>Remove</button>
    <//>`;
}

function groupRow(group) {
  return html`<${TextCell} value=${group.name} />
    <${TextCell} className="mono small" value=${group.id} />
    <${RowButtons}><button onClick=${() => openMembers(group)}>Members…</button><//>`;
}

export function UsersGroupsTab({ state }) {
  const { users, groups, userFilter, groupFilter } = state;
  const shownUsers = useMemo(() => filterUsers(users, userFilter), [users, userFilter]);
  // The list's match texts are made just after the filter gets the focus: the first keystroke
  // finds them ready, and the drawing of a new list never waits for them.
  const prepareFilter = () => setTimeout(() => userKeysOf(users), 0);
  const userRowKey = useMemo(() => {
    listGeneration += 1;
    const generation = listGeneration;
    return (user, index) => `${generation}:${index}`;
  }, [users]);
  const shownGroups = useMemo(() => filterList(groups, groupFilter, groupMatchesFilter), [groups, groupFilter]);
  return html`<div class="twopane">
    <section class="pane users">
      <${PaneHeader}>
        <input
          class="filter"
          type="text"
          placeholder="Filter users…"
          spellcheck=${false}
          autocomplete="off"
          value=${userFilter}
          onFocus=${prepareFilter}
          onInput=${(e) => update({ userFilter: e.currentTarget.value })}
        />
        <button class="new" onClick=${() => update({ openDialog: "user" })}>New User</button>
      <//>
      <${ScrollTable}
        className="lined"
        headers=${USER_HEADERS}
        rows=${shownUsers}
        row=${userRow}
        rowKey=${userRowKey}
        rowHeight=${USER_ROW_HEIGHT}
        onRowDblClick=${openUserEdit}
      />
    </section>
    <section class="pane groups">
      <${PaneHeader}>
        <input
          class="filter"
          type="text"
          placeholder="Filter groups…"
          spellcheck=${false}
          autocomplete="off"
          value=${groupFilter}
          onInput=${(e) => update({ groupFilter: e.currentTarget.value })}
        />
        <button class="new" onClick=${() => update({ openDialog: "group" })}>New Group</button>
      <//>
      <${ScrollTable} headers=${GROUP_HEADERS} columns=${GROUP_COLUMNS} rows=${shownGroups} row=${groupRow} onRowDblClick=${openMembers} />
    </section>
  </div>`;
}
