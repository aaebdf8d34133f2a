// The rules of the Access, CI Tokens, Triggers and Audit tabs that need no document and no
// page state: what a form sends, what a row shows. Everything here runs under plain Node.
import { keepCurrent } from "./choices.js";

// Any server value as cell text: none is empty, a number or a boolean is its text, and
// anything else (an object where a text was expected) is shown as its JSON text rather than
// breaking the row.
export function cellText(value) {
  if (value === null || value === undefined) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean" || typeof value === "bigint") return String(value);
  try {
    return JSON.stringify(value) ?? "";
  } catch {
    return "";
  }
}

// A text or none as cell text, with `none` standing in for a missing or empty value.
export const orNone = (value, none) => (value === null || value === undefined || value === "" ? none : cellText(value));

// Whole seconds since the epoch as a local date (date only) or a local date and time, in the
// locale's own format. `how` lets a caller fix the locale and the time zone; a value that is
// no usable time shows "—".
function asDate(seconds) {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return null;
  const date = new Date(seconds * 1000);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function localDate(seconds, { locale, timeZone } = {}) {
  const date = asDate(seconds);
  return date ? date.toLocaleDateString(locale, timeZone ? { timeZone } : undefined) : "—";
}

export function localDateTime(seconds, { locale, timeZone } = {}) {
  const date = asDate(seconds);
  return date ? date.toLocaleString(locale, timeZone ? { timeZone } : undefined) : "—";
}

// The header labels that carry a count.
export const pendingLabel = (registrations) => `Pending Approvals — ${registrations.length}`;
export const blockedLabel = (deniedIps) => `Blocked IPs — ${deniedIps.length}`;
export const triggersLabel = (triggers) => `Server triggers — ${triggers.length}`;
export const auditLabel = (rows) => `Audit log — ${rows.length} most recent`;

// --- Service tokens -----------------------------------------------------------------------

export const REVOKE_QUESTION = "Revoke this service token? (Enforcement at the server is a follow-up; it stops being listed as active.)";

// The name to issue a token under: the input trimmed, or none when nothing is left.
export function tokenNameToIssue(text) {
  const name = String(text ?? "").trim();
  return name === "" ? null : name;
}

// The issued token as the page keeps it: only the four fields of the record, and only when
// the reply is one. A reply that is not one is refused without repeating any of it.
export function readIssuedToken(reply) {
  if (!reply || typeof reply !== "object" || Array.isArray(reply) || typeof reply.token !== "string") return null;
  return { id: reply.id, name: reply.name, token: reply.token, expires_at: reply.expires_at };
}

export const issuedTokenLabel = (issued) => `New token "${cellText(issued?.name)}" — copy now, it won't be shown again:`;

export const tokenIsActive = (row) => row?.revoked !== true;

// --- Triggers ------------------------------------------------------------------------------

export const TRIGGER_EVENTS = ["pre-submit", "post-submit", "post-push", "pre-lock"];
export const DEFAULT_TRIGGER_EVENT = "post-submit";
export const DELETE_TRIGGER_QUESTION = "Delete this trigger?";

const trimmed = (text) => String(text ?? "").trim();
const trimmedOrNull = (text) => {
  const t = trimmed(text);
  return t === "" ? null : t;
};

export const canAddTrigger = (name, action) => trimmed(name) !== "" && trimmed(action) !== "";

// The arguments of `create_trigger` (besides server and token) for the form's values, or none
// while the name or the action is blank. A blank depot means all depots and a blank path glob
// no pattern: both are sent as null.
export function newTriggerRequest({ name, event, depot, pathGlob, action }) {
  if (!canAddTrigger(name, action)) return null;
  return {
    name: trimmed(name),
    event: String(event ?? ""),
    depot: trimmedOrNull(depot),
    pathGlob: trimmedOrNull(pathGlob),
    action: trimmed(action),
    enabled: true,
  };
}

// A trigger counts as enabled only when the server says true; switching sends the opposite
// of what the row shows.
export const triggerEnabled = (trigger) => trigger?.enabled === true;
export const triggerStateText = (trigger) => (triggerEnabled(trigger) ? "✓ enabled" : "✗ disabled");

export function toggleRequest(trigger) {
  const enabled = triggerEnabled(trigger);
  return {
    id: trigger?.id,
    enabled: !enabled,
    successText: enabled ? "Disabled trigger." : "Enabled trigger.",
  };
}

// The options of the depot selector: "all depots" (empty value), then each listed depot by
// name, in list order. A chosen name that is not (or no longer) listed stays as an option of
// its own, marked so, so the selector always shows the depot that "Add trigger" will send.
export function depotOptions(depots, chosen) {
  const options = [{ value: "", text: "all depots" }];
  const names = new Set();
  for (const depot of Array.isArray(depots) ? depots : []) {
    const name = depot?.name;
    if (typeof name !== "string" || name === "" || names.has(name)) continue;
    names.add(name);
    options.push({ value: name, text: name });
  }
  return keepCurrent(options, chosen, (name) => `${name} (not listed)`);
}
