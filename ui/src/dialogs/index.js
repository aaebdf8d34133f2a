// The page's own dialogs by key; each tab's file adds the dialogs it opens.
import { html } from "../html.js";
import { update } from "../store.js";

const close = () => update({ openDialog: null });

// A dialog whose form has not been built yet: its head and a way out.
function pendingDialog(title) {
  return {
    body: () => html`<div class="mhead">${title}</div>
      <div class="mfoot"><button onClick=${close}>Cancel</button></div>`,
  };
}

export const DIALOGS = {
  user: pendingDialog("New User"),
  edit: pendingDialog("Edit User"),
  group: pendingDialog("New Group"),
  members: pendingDialog("Members"),
  grant: pendingDialog("Grant Permission"),
  depot: pendingDialog("New Depot"),
};
