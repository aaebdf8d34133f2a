// The page's local-storage keys. A storage that refuses to read or write reads as empty and
// loses the write; nothing the console needs to run depends on it. A server address is stored
// without its user part (address_logic.js).
import { storedAddress } from "./address_logic.js";

export const LOGIN_KEY = "corvandel.admin.login";
export const FINGERPRINT_PREFIX = "corvandel.fp.";
export const UPDATE_SKIP_KEY = "corvandel-update-skip";

export function readItem(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeItem(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // Storage full or switched off: the value is simply not remembered.
  }
}

export const fingerprintKey = (address) => FINGERPRINT_PREFIX + storedAddress(address);

// The remembered sign-in: {server, user}; members that are missing, empty or not text are none.
export function readLogin() {
  let parsed;
  try {
    parsed = JSON.parse(readItem(LOGIN_KEY));
  } catch {
    return {};
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
  const out = {};
  if (typeof parsed.server === "string" && parsed.server !== "") out.server = parsed.server;
  if (typeof parsed.user === "string" && parsed.user !== "") out.user = parsed.user;
  return out;
}

export function writeLogin(server, user) {
  writeItem(LOGIN_KEY, JSON.stringify({ server: storedAddress(server), user }));
}
