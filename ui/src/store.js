// The page's one state store. Components read `state`; changes go through `update`, which
// replaces values (lists are never edited in place) and lets the view follow.
import { useEffect, useState } from "preact/hooks";

// State is declared beside the module that owns it: `defineState` adds its keys with their
// initial values (a module calls it when it loads, before the first render). What a session
// leaves behind goes back to these values in one place, the sign-in and sign-out (session.js),
// by the lifetime declared with it:
//   "page" (the default): kept for the life of the page;
//   "session": back to the initial value at sign-out;
//   "server": kept while signed out (the rows stay in the page), back to the initial value when
//     signing in to another server than the last session's.
export const state = {};

const fragments = [];
export function defineState(fragment, lifetime = "page") {
  fragments.push({ fragment, lifetime });
  for (const [key, value] of Object.entries(fragment)) {
    if (!(key in state)) state[key] = structuredClone(value);
  }
}

// The initial values of the keys of one lifetime.
export function initialValues(lifetime) {
  const values = {};
  for (const entry of fragments) if (entry.lifetime === lifetime) Object.assign(values, structuredClone(entry.fragment));
  return values;
}

// The page's own, and what several areas share.
defineState({
  appVersion: "",
  serverAddress: "",
  userEmail: "",
  passwordInput: "",
  signedIn: false,
  busy: false,
  needsSetup: false,
  pinnedFingerprint: "",
  serverInfo: null,
  currentTab: "home",
  openDialog: null,
});
defineState({ bearerToken: "", users: [], groups: [], depots: [], permissions: [] }, "session");
defineState({ registrations: [], deniedIps: [] }, "server");

const listeners = new Set();
const watchers = new Map();

// Runs `fn(newValue, oldValue)` after every update that changes `key`.
export function watch(key, fn) {
  if (!watchers.has(key)) watchers.set(key, []);
  watchers.get(key).push(fn);
}

export function update(patch) {
  const changed = [];
  for (const [key, value] of Object.entries(patch)) {
    if (state[key] !== value && watchers.has(key)) changed.push([key, state[key]]);
  }
  Object.assign(state, patch);
  for (const [key, old] of changed) for (const fn of watchers.get(key)) fn(state[key], old);
  for (const listener of listeners) listener();
}

export function subscribe(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Re-renders the calling component after every change of the store.
export function useStore() {
  const [, setTick] = useState(0);
  useEffect(() => subscribe(() => setTick((n) => n + 1)), []);
  return state;
}

// Only for tests and the start of a page: every value back to its initial one.
export function resetState() {
  const fresh = {};
  for (const { fragment } of fragments) Object.assign(fresh, structuredClone(fragment));
  for (const key of Object.keys(state)) delete state[key];
  update(fresh);
}
