// The on-screen log: entries are never trimmed, cleared or saved; an error opens the panel.
import { state, update } from "./store.js";

function timeOfDay() {
  return new Date().toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

export function logMessage(msg, kind = "info") {
  const entry = { msg: String(msg), kind, t: timeOfDay() };
  const patch = { logEntries: [...state.logEntries, entry] };
  if (kind === "error") patch.logOpen = true;
  update(patch);
}
