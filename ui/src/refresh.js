// The reload of everything the console shows after sign-in.
import { errorText } from "./ipc.js";
import { logMessage } from "./log.js";
import { state } from "./store.js";
import { isCurrent, sessionContext } from "./context.js";
import { expectList, expectRecord, loadInto } from "./loads.js";
import { loadVornStatus } from "./server_status.js";

export const loadGroups = loadInto("list_groups", "groups", expectList);

// In this order; the name leads the error line of a failed step. A step's answer replaces its
// list only if no later load of that list has answered first (loads.js).
export const REFRESH_STEPS = [
  ["users", loadInto("list_users", "users", expectList)],
  ["groups", loadGroups],
  ["depots", loadInto("list_depots", "depots", expectList)],
  ["permissions", loadInto("list_permissions", "permissions", expectList)],
  ["server", loadInto("server_info", "serverInfo", expectRecord)],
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
