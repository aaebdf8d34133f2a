// The on-screen log: entries are never trimmed, cleared or saved; an error opens the panel.
import { defineState, state, update } from "./store.js";

defineState({ logEntries: [], logOpen: false });

function timeOfDay() {
  return new Date().toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

/**
 * One entry of the on-screen log.
 * @typedef {{ msg: string, kind: "info" | "ok" | "error", t: string }} LogEntry
 */

export function logMessage(msg, kind = "info") {
  /** @type {LogEntry} */
  const entry = { msg: String(msg), kind, t: timeOfDay() };
  const patch = { logEntries: [...state.logEntries, entry] };
  if (kind === "error") patch.logOpen = true;
  update(patch);
}
