// The one way a server's answer becomes a list or record that the page shows. Loads of one list
// can overlap (the reload after a change, both Refresh buttons, a tab's own loads), and their
// answers can come in any order; so every request takes a ticket when it is made, and its answer
// is applied only while its session is current and only if no answer to a later request has set
// any of the same keys since. An answer that arrives late never puts an older list back.
// What one answer puts in place goes together: a patch names every key its answer decides
// (a status clears the error text an older failure left), so that no key of an older answer
// stays beside a newer one.
import { update } from "./store.js";
import { invokeAs, isCurrent } from "./context.js";

// A reply that must be a list (of records): anything else is an error, never a blank table.
export function expectList(value) {
  if (!Array.isArray(value)) throw new Error("unexpected reply: expected a list");
  return value;
}

export function expectRecord(value) {
  if (!value || typeof value !== "object" || Array.isArray(value)) throw new Error("unexpected reply: expected a record");
  return value;
}

let lastTicket = 0;
// Per key: the ticket of the request whose answer last set it.
const setBy = new Map();

// Called just before a request is made in the session `context`; returns `apply(patch)`, which
// puts the answer's keys and values in place under the rule above and says whether it did.
export function startLoad(context) {
  const ticket = ++lastTicket;
  return (patch) => {
    const keys = Object.keys(patch);
    if (!isCurrent(context) || keys.some((key) => (setBy.get(key) ?? 0) > ticket)) return false;
    for (const key of keys) setBy.set(key, ticket);
    update(patch);
    return true;
  };
}

// An action's answer that is the server's state after the action (a restart's or an apply's
// status) takes its place in the order when it arrives, not when its request was made: a load
// answered while the action ran showed the state before or during it, and must not hide it.
export const applyOnArrival = (context, patch) => startLoad(context)(patch);

// A load of one list or record: `command` in the session it is given, its reply checked by
// `read` and put in `key`. Fails as the command or `read` does.
export const loadInto = (command, key, read) => async (context) => {
  const apply = startLoad(context);
  const value = read(await invokeAs(context, command));
  apply({ [key]: value });
};
