// Helpers of the changes the management tabs make.
import { askConfirm } from "./boxes.js";
import { sessionContext } from "./context.js";
import { runAction } from "./refresh.js";

// Asks first; Cancel sends nothing. OK runs the change through runAction.
// change(context) gets the session the question was answered in.
export async function confirmThen(question, change, successText) {
  if (!askConfirm(question)) return false;
  const context = sessionContext();
  await runAction(() => change(context), successText);
  return true;
}

// A reply that must be a list (of records): anything else is an error, never a blank table.
export function expectList(value) {
  if (!Array.isArray(value)) throw new Error("unexpected reply: expected a list");
  return value;
}
