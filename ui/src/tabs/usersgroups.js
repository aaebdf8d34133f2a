// Users & Groups: the users and the groups of the server side by side, each with its filter,
// and the user row actions (ticket lifetime, revoke, block and remove; Edit and Members… open
// their dialogs). The tab loads nothing itself; the lists come from the page's refresh. Row
// actions get the record of their row, whatever the filter shows.
import { useMemo } from "preact/hooks";
import { html } from "../html.js";
import { defineState, update } from "../store.js";
import { classToken } from "../format.js";
import { askInput, showAlert } from "../boxes.js";
import { invokeAs, sessionContext } from "../context.js";
import { confirmThen, runAction } from "../actions.js";
import {
  TICKET_ALERT,
  USER_CONFIRMATIONS,
  filterList,
  filterUsers,
  groupMatchesFilter,
  readTicketLifetime,
  ticketPromptText,
  ticketSuccessText,
  userKeysOf,
} from "../users_logic.js";
import { openUserEdit } from "../dialogs/user.js";
import { openMembers } from "../dialogs/group.js";
import { RowButtons, TextCell } from "./table.js";
import { ScrollTable } from "./scrolltable.js";
import { PaneHeader } from "../widgets.js";

// The filters keep their text across tabs and sign-outs.
defineState({ userFilter: "", groupFilter: "" });

export function promptTicketLifetime(user) {
  const email = user.email;
  const answer = askInput(ticketPromptText(email), "0");
  if (answer === null) return Promise.resolve();
  const choice = readTicketLifetime(answer);
  if (choice === null) {
    showAlert(TICKET_ALERT);
    return Promise.resolve();
  }
  const context = sessionContext();
  return runAction(
    () => invokeAs(context, "set_user_token_ttl", { id: user.id, ttlSecs: choice.ttlSecs }),
    ticketSuccessText(email, choice.lifetime),
  );
}

function confirmUserAction(kind, user) {
  const { command, question, success } = USER_CONFIRMATIONS[kind];
  return confirmThen(question(user.email), (context) => invokeAs(context, command, { id: user.id }), success(user.email));
}

export const confirmRevokeUser = (user) => confirmUserAction("revoke", user);
export const confirmBlockUser = (user) => confirmUserAction("block", user);
export const confirmRemoveUser = (user) => confirmUserAction("remove", user);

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
