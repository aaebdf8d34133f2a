// The lists that the CI Tokens, Triggers and Audit tabs load by themselves.
import { errorText } from "./ipc.js";
import { update } from "./store.js";
import { invokeAs, isCurrent, sessionContext } from "./context.js";
import { expectList } from "./refresh.js";

// A quiet load of one list: the reply replaces the list while the session it was asked for
// is still current, unless a load started later has already been applied (so the reload
// after a change is never overwritten by an older answer). A failure goes only to the
// developer console: nothing is logged and the rows stay.
export function quietListLoad(command, key, what) {
  let started = 0;
  let applied = 0;
  return async function load(context = sessionContext()) {
    const ticket = ++started;
    let reply;
    try {
      reply = expectList(await invokeAs(context, command));
    } catch (failure) {
      if (isCurrent(context)) console.warn(`${what}: ${errorText(failure)}`);
      return;
    }
    if (!isCurrent(context) || ticket < applied) return;
    applied = ticket;
    update({ [key]: reply });
  };
}
