// Helpers of the changes the management tabs and dialogs make.
import { errorText } from "./ipc.js";
import { logMessage } from "./log.js";
import { update } from "./store.js";
import { askConfirm } from "./boxes.js";
import { invokeAs, isCurrent, sessionContext } from "./context.js";
import { refreshAll } from "./refresh.js";

// What a change may answer to keep its dialog open after the success (the new user's
// temporary password is shown there once).
export const KEEP_DIALOG = Symbol("keep the dialog open");

// A change, busy from start to end; its success text or its error is logged. After a success,
// while its session is still current, the dialog closes (unless the change answers
// KEEP_DIALOG) and everything is reloaded. With { reload: false } the dialog and the lists are
// left as they are (runMemberAction).
export async function runAction(change, successText, { reload = true } = {}) {
  update({ busy: true });
  const context = sessionContext();
  try {
    const outcome = await change();
    logMessage(successText, "ok");
    if (!reload || !isCurrent(context)) return;
    if (outcome !== KEEP_DIALOG) update({ openDialog: null });
    await refreshAll(context);
  } catch (failure) {
    logMessage(errorText(failure), "error");
  } finally {
    update({ busy: false });
  }
}

// A change in the members dialog (adding or removing a member, the group's sync scope): the
// same without closing the dialog or reloading; the change itself loads what it touched.
export const runMemberAction = (change, successText) => runAction(change, successText, { reload: false });

// The change of a row of a list that its tab loads itself (tab_lists.js): the command, then
// that list loaded again, both in the session `context`.
export const changeThenLoad = (load, command, args) => async (context) => {
  await invokeAs(context, command, args);
  await load(context);
};

// Asks first; Cancel sends nothing. OK runs the change through runAction.
// change(context) gets the session the question was answered in.
export async function confirmThen(question, change, successText) {
  if (!askConfirm(question)) return false;
  const context = sessionContext();
  await runAction(() => change(context), successText);
  return true;
}
