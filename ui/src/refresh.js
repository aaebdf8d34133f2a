// The reload of everything the console shows after sign-in.
import { errorText } from "./ipc.js";
import { logMessage } from "./log.js";
import { state, update } from "./store.js";
import { invokeAs, isCurrent, sessionContext } from "./context.js";
import { loadVornStatus } from "./server_status.js";

// A reply that must be a list (of records): anything else is an error, never a blank table.
export function expectList(value) {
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
  ["users", loadInto("list_users", "users", expectList)],
  ["groups", loadInto("list_groups", "groups", expectList)],
  ["depots", loadInto("list_depots", "depots", expectList)],
  ["permissions", loadInto("list_permissions", "permissions", expectList)],
  ["server", loadInto("server_info", "serverInfo", record)],
  ["Vorn server", loadVornStatus],
  ["registrations", loadInto("list_registrations", "registrations", expectList)],
  ["denied", loadInto("list_denied_ips", "deniedIps", expectList)],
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
