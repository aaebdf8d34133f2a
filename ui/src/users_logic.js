// The rules of the Users & Groups, Permissions and Depots tabs that need no document: filters,
// the temporary password, the ticket-lifetime answer, and the texts built from a record.
// Everything here runs under plain Node as well.

// The lower-case text a user is matched on.
function userKey(user) {
  if (user === null || typeof user !== "object") return " ";
  return `${user.email ?? ""} ${user.display_name ?? ""}`.toLowerCase();
}

// Users: the e-mail address, one space, then the display name, both sides in lower case. The
// filter text is not trimmed, so a filter of one space matches every user.
export function userMatchesFilter(user, filter) {
  if (filter === "") return true;
  return userKey(user).includes(String(filter).toLowerCase());
}

// The match texts of a whole users list, made once per list (a reload brings a new list), so
// that a keystroke in the filter only compares strings. The tab makes them ahead of time, when
// its filter gets the focus.
const listKeys = new WeakMap();
export function userKeysOf(users) {
  let keys = listKeys.get(users);
  if (keys === undefined) {
    keys = users.map(userKey);
    listKeys.set(users, keys);
  }
  return keys;
}

// The users that pass the filter, as filterList with userMatchesFilter gives them.
export function filterUsers(users, filter) {
  if (filter === "") return users;
  const needle = String(filter).toLowerCase();
  const keys = userKeysOf(users);
  return users.filter((_, i) => keys[i].includes(needle));
}

export function groupMatchesFilter(group, filter) {
  if (filter === "") return true;
  return String(group?.name ?? "")
    .toLowerCase()
    .includes(String(filter).toLowerCase());
}

// Keeps the list itself when nothing is filtered, so a table can tell that nothing changed.
export function filterList(list, filter, matches) {
  if (filter === "") return list;
  return list.filter((record) => matches(record, filter));
}

// No I, O, l, o, 0 or 1: nothing that reads as another character when copied by hand.
export const TEMP_PASSWORD_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
export const TEMP_PASSWORD_LENGTH = 12;

// The password made from random 32-bit words: each word modulo the alphabet's length picks one
// character, in order.
export function tempPasswordFrom(words) {
  let password = "";
  for (const word of words) password += TEMP_PASSWORD_ALPHABET[(word >>> 0) % TEMP_PASSWORD_ALPHABET.length];
  return password;
}

// Twelve words from the given source of randomness (the web view's cryptographic one).
export function generateTempPassword(random = globalThis.crypto) {
  const words = new Uint32Array(TEMP_PASSWORD_LENGTH);
  random.getRandomValues(words);
  const password = tempPasswordFrom(words);
  words.fill(0);
  return password;
}

export const ticketPromptText = (email) =>
  `Login ticket lifetime for ${email}.\n\n` +
  "  0     = never expires (stay signed in until revoked)\n" +
  "  <days> = expires after that many days\n" +
  "  blank  = use the server default";

export const TICKET_ALERT = "Enter 0, a number of days, or leave blank.";

const SECONDS_PER_DAY = 86400;

// The answer of the ticket-lifetime prompt (not null: a cancel never gets here) as what to
// send: { ttlSecs, lifetime } with ttlSecs null (server default), 0 (never expires) or whole
// seconds, and lifetime the words for the success line; or null when the answer is refused.
// A positive answer is at least one second, never 0, which would mean "never expires".
export function readTicketLifetime(answer) {
  const trimmed = String(answer).trim();
  if (trimmed === "") return { ttlSecs: null, lifetime: "server default" };
  const days = Number(trimmed);
  if (!Number.isFinite(days) || days < 0) return null;
  if (days === 0) return { ttlSecs: 0, lifetime: "never expires" };
  const seconds = Math.max(1, Math.round(days * SECONDS_PER_DAY));
  return { ttlSecs: seconds, lifetime: `${trimmed} day(s)` };
}

export const ticketSuccessText = (email, lifetime) => `Ticket lifetime for ${email}: ${lifetime}. Applies at their next login.`;

// The three confirmations of the user rows, with the commands and success lines they lead to.
export const USER_CONFIRMATIONS = {
  revoke: {
    command: "revoke_user_tokens",
    question: (email) =>
      `Sign ${email} out everywhere?\n\nEvery login ticket they hold stops working immediately. They can log in again with their password.`,
    success: (email) => `Revoked all login tickets for ${email}.`,
  },
  block: {
    command: "block_user",
    question: (email) =>
      `REVOKE + BLOCK ${email}?\n\nEvery ticket stops working immediately AND the account is disabled — they cannot log back in until you re-enable it.`,
    success: (email) => `Blocked ${email} — tickets revoked, account disabled.`,
  },
  remove: {
    command: "delete_user",
    question: (email) => `Remove ${email}? This deletes the account and its grants.`,
    success: (email) => `Removed ${email}.`,
  },
};

// Sync scopes of a group, as shown and as sent.
export const SYNC_SCOPES = [
  { value: "full", text: "Full — whole depot" },
  { value: "source", text: "Source only — devs (no compiled binaries)" },
  { value: "binaries", text: "Binaries only — artists (no source)" },
];

export const scopeOf = (group) => group?.sync_scope || "full";

// The users the "Add member" selector offers: every loaded user who is not a member yet, in
// the order of the users list.
export function usersToAdd(users, members) {
  const taken = new Set(members.map((member) => member?.id));
  return users.filter((user) => !taken.has(user?.id)).map((user) => ({ value: user.id, text: String(user.email ?? "") }));
}

// The grant form: which principal is chosen, whether it can be sent, and what is sent.
export const grantPrincipalId = (form) => (form.grantKind === "user" ? form.grantUserId : form.grantGroupId);

export const canGrant = (form) => form.grantDepotId !== "" && grantPrincipalId(form) !== "";

export const grantSuccessText = (form) => (form.grantDeny ? "Added no-access exclusion." : `Granted ${form.grantLevel}.`);

export function grantArgs(form) {
  const path = String(form.grantPath ?? "").trim();
  return {
    principalKind: form.grantKind,
    principalId: grantPrincipalId(form),
    depot: form.grantDepotId,
    level: form.grantLevel,
    path: path === "" ? null : path,
    deny: form.grantDeny === true,
  };
}

export const GRANT_LEVELS = ["list", "read", "write", "admin"];

// What the level cell of a permission shows: its text and the word that picks its colour.
export function levelCell(permission) {
  if (permission?.deny === true) return { text: "no access", tone: "noaccess" };
  const level = String(permission?.level ?? "");
  return { text: level, tone: level };
}

export const pathScopeText = (permission) =>
  permission?.path === null || permission?.path === undefined || permission.path === "" ? "(whole depot)" : String(permission.path);

export const removeDepotQuestion = (name) => `Remove depot ${name}? (The backing Vorn repo is left intact.)`;
export const removeDepotSuccess = (name) => `Removed depot ${name}.`;
