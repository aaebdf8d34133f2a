// The lists that the CI Tokens, Triggers and Audit tabs load by themselves.
import { errorText } from "./ipc.js";
import { isCurrent, sessionContext } from "./context.js";
import { expectList, loadInto } from "./loads.js";

// A quiet load of one list, by the rule of every load (loads.js): the reply replaces the list
// while its session is current, unless the answer to a later load has already set it. A
// failure goes only to the developer console: nothing is logged and the rows stay.
export function quietListLoad(command, key, what) {
  const loadList = loadInto(command, key, expectList);
  return async function load(context = sessionContext()) {
    try {
      await loadList(context);
    } catch (failure) {
      if (isCurrent(context)) console.warn(`${what}: ${errorText(failure)}`);
    }
  };
}
