// The reload of everything the console shows after sign-in, and the two wrappers of changes.
import { errorText } from "./ipc.js";
import { logMessage } from "./log.js";
import { state, update } from "./store.js";
import { invokeAs, isCurrent, sessionContext } from "./context.js";
import { loadVornStatus } from "./server_status.js";

function list(value) {
  if (!Array.isArray(value)) throw new Error("unexpected reply: expected a list");
  return value;
}

function record(value) {
  if (!value || typeof value !== "object" || Array.isArray(value)) throw new Error("unexpected reply: expected a record");
  return value;
}

const loadInto = (command, key, read) => async (context) => {
  const reply = await invokeAs(context, command);
  if (isCurrent(context)) update({ [key]: read(reply) });
};

// In this order; the name leads the error line of a failed step.
export const REFRESH_STEPS = [
  ["users", loadInto("list_users", "users", list)],
  ["groups", loadInto("list_groups", "groups", list)],
  ["depots", loadInto("list_depots", "depots", list)],
  ["permissions", loadInto("list_permissions", "permissions", list)],
  ["server", loadInto("server_info", "serverInfo", record)],
  ["Vorn server", loadVornStatus],
  ["registrations", loadInto("list_registrations", "registrations", list)],
  ["denied", loadInto("list_denied_ips", "deniedIps", list)],
];

// Each step waits for the one before; a failed step is logged and the next one runs. A reload
// whose session has ended stops where it is.
export async function refreshAll(context = sessionContext()) {
  if (!state.signedIn) return;
  for (const [name, step] of REFRESH_STEPS) {
    if (!isCurrent(context)) return;
    try {
      await step(context);
    } catch (failure) {
      if (isCurrent(context)) logMessage(`${name}: ${errorText(failure)}`, "error");
    }
  }
}

// What a change may answer to keep its dialog open after the success (the new user's
// temporary password is shown there once).
export const KEEP_DIALOG = Symbol("keep the dialog open");

export async function runAction(change, successText) {
  update({ busy: true });
  const context = sessionContext();
  try {
    const outcome = await change();
    logMessage(successText, "ok");
    if (!isCurrent(context)) return;
    if (outcome !== KEEP_DIALOG) update({ openDialog: null });
    await refreshAll(context);
  } catch (failure) {
    logMessage(errorText(failure), "error");
  } finally {
    update({ busy: false });
  }
}

export async function runMemberAction(change, successText) {
  update({ busy: true });
  try {
    await change();
    logMessage(successText, "ok");
  } catch (failure) {
    logMessage(errorText(failure), "error");
  } finally {
    update({ busy: false });
  }
}
