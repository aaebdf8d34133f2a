// The user dialogs (New User, Edit User).
//
// A temporary password lives only in this page's memory: it is shown once in the New User
// dialog's copy box, never logged or stored, and dropped as soon as the dialog goes away.
import { html } from "../html.js";
import { defineState, state, update, watch } from "../store.js";
import { logMessage } from "../log.js";
import { invokeAs, isCurrent, sessionContext } from "../context.js";
import { userLabel } from "../format.js";
import { KEEP_DIALOG, runAction } from "../actions.js";
import { CopyBox } from "../widgets.js";
import { generateTempPassword as makeTempPassword } from "../users_logic.js";
import { DialogFrame } from "./frame.js";

const EMPTY_NEW_USER = {
  newUserEmail: "",
  newUserFullName: "",
  newUserPassword: "",
  newUserConfirm: "",
  newUserMustReset: true,
  newUserIsAdmin: false,
};

defineState({
  ...EMPTY_NEW_USER,
  editUserId: "",
  editEmail: "",
  editPassword: "",
});
// { email, password } of the user just created with a temporary password, or null. Signing out
// drops it (the dialog may outlive the session), and so does whatever closes or replaces the
// New User dialog.
defineState({ issuedTempPassword: null }, "session");
watch("openDialog", (now) => {
  if (now !== "user" && state.issuedTempPassword !== null) update({ issuedTempPassword: null });
});

export function generateTempPassword() {
  const password = makeTempPassword();
  update({ newUserPassword: password, newUserConfirm: password });
}

export function submitNewUser() {
  update({ issuedTempPassword: null });
  const {
    newUserEmail: email,
    newUserFullName: displayName,
    newUserPassword: password,
    newUserConfirm: confirm,
    newUserMustReset: mustReset,
    newUserIsAdmin: isAdmin,
  } = state;
  if (!mustReset && password !== confirm) {
    logMessage("passwords do not match", "error");
    return Promise.resolve();
  }
  const context = sessionContext();
  return runAction(async () => {
    await invokeAs(context, "create_user", { email, displayName, password, isAdmin, mustChangePassword: mustReset });
    if (!isCurrent(context)) return undefined;
    let outcome;
    if (!mustReset) {
      logMessage("User ready to sign in.", "ok");
    } else if (state.openDialog === "user") {
      update({ issuedTempPassword: { email, password } });
      outcome = KEEP_DIALOG;
    } else {
      // Closed while the user was being created: the password has nowhere to be shown.
      logMessage(`The dialog was closed before ${email} was created, so the temporary password was not shown; set a new one with Edit.`, "error");
    }
    update(EMPTY_NEW_USER);
    return outcome;
  }, "Created user.");
}

export function openUserEdit(user) {
  update({ editUserId: String(user.id ?? ""), editEmail: "", editPassword: "", openDialog: "edit" });
}

export function submitUserEdit() {
  const { editUserId: id, editEmail, editPassword } = state;
  const context = sessionContext();
  return runAction(async () => {
    await invokeAs(context, "update_user", {
      id,
      email: editEmail === "" ? null : editEmail,
      password: editPassword === "" ? null : editPassword,
    });
    if (isCurrent(context)) update({ editEmail: "", editPassword: "" });
  }, "Updated user.");
}

const field = (key) => (e) => update({ [key]: e.currentTarget.value });
const flag = (key) => (e) => update({ [key]: e.currentTarget.checked });

function NewUserDialog({ state }) {
  const mustReset = state.newUserMustReset;
  const issued = state.issuedTempPassword;
  return html`<${DialogFrame}
    title="New User"
    onSave=${submitNewUser}
    canSave=${state.newUserEmail !== "" && state.newUserPassword !== ""}
    busy=${state.busy}
  >
    <div class="mform">
      <label for="nu-email">Email (login)</label>
      <input id="nu-email" type="text" spellcheck=${false} autocomplete="off" value=${state.newUserEmail} onInput=${field("newUserEmail")} />
      <label for="nu-name">Full name</label>
      <input id="nu-name" type="text" autocomplete="off" value=${state.newUserFullName} onInput=${field("newUserFullName")} />
      <label for="nu-password">${mustReset ? "Temp password" : "Password"}</label>
      <div class="pwrow">
        <input
          id="nu-password"
          class="mono"
          type="text"
          spellcheck=${false}
          autocomplete="off"
          value=${state.newUserPassword}
          onInput=${field("newUserPassword")}
        />
        <button class="gen" onClick=${generateTempPassword}>Generate</button>
      </div>
      ${
        !mustReset &&
        html`<label for="nu-confirm">Confirm</label>
        <input id="nu-confirm" type="password" autocomplete="new-password" value=${state.newUserConfirm} onInput=${field("newUserConfirm")} />`
      }
      <label for="nu-reset">Must reset on first login</label>
      <input id="nu-reset" class="cb" type="checkbox" checked=${mustReset} onChange=${flag("newUserMustReset")} />
      <label for="nu-admin">Admin</label>
      <input id="nu-admin" class="cb" type="checkbox" checked=${state.newUserIsAdmin} onChange=${flag("newUserIsAdmin")} />
    </div>
    ${
      mustReset &&
      html`<div class="mnote">
      They sign in with this temp password and are forced to set their own. It is shown once, after saving, so you can
      copy it to them.
    </div>`
    }
    ${
      issued &&
      html`<${CopyBox} label=${`Temporary password for ${issued.email} — copy it now, it won't be shown again:`} text=${issued.password} />`
    }
  <//>`;
}

function EditUserDialog({ state }) {
  return html`<${DialogFrame}
    title=${`Edit User — ${userLabel(state.users, state.editUserId)}`}
    onSave=${submitUserEdit}
    canSave=${state.editEmail !== "" || state.editPassword !== ""}
    busy=${state.busy}
  >
    <div class="mform">
      <label for="eu-email">New email</label>
      <input
        id="eu-email"
        type="text"
        spellcheck=${false}
        autocomplete="off"
        placeholder="(unchanged)"
        value=${state.editEmail}
        onInput=${field("editEmail")}
      />
      <label for="eu-password">New password</label>
      <input
        id="eu-password"
        type="password"
        autocomplete="new-password"
        placeholder="(unchanged)"
        value=${state.editPassword}
        onInput=${field("editPassword")}
      />
    </div>
  <//>`;
}

export const DIALOGS = {
  user: { body: NewUserDialog },
  edit: { body: EditUserDialog },
};
