// The page's one state store. Components read `state`; changes go through `update`, which
// replaces values (lists are never edited in place) and lets the view follow.
import { useEffect, useState } from "preact/hooks";

export function initialState() {
  return {
    appVersion: "",
    pendingUpdate: null,
    installing: false,
    serverAddress: "",
    userEmail: "",
    passwordInput: "",
    bearerToken: "",
    signedIn: false,
    busy: false,
    needsSetup: false,
    pinnedFingerprint: "",
    users: [],
    groups: [],
    depots: [],
    permissions: [],
    registrations: [],
    deniedIps: [],
    serverInfo: null,
    vornStatus: null,
    vornStatusError: "",
    // The sign-in settings form of the Server tab, filled from the managed server's status.
    authForm: {
      issuersText: "",
      audiencesText: "",
      jwks_endpoint: "",
      permission_claim: "",
      resource_claim: "",
      resource_id_claim: "",
      resource_id_template: "",
      resource_wildcard: "",
      identity_claim: "",
      baseline_access: "denied",
    },
    tuningDraft: null,
    extraContentTypesText: "",
    deniedContentTypesText: "",
    userAgentPatternsText: "",
    sharedStoresText: "",
    issuedToken: null,
    logEntries: [],
    logOpen: false,
    currentTab: "home",
    openDialog: null,
  };
}

export const state = initialState();

// State that a tab or dialog owns is declared beside it: `defineState` adds its keys with
// their initial values (tabs call it when their module loads, before the first render).
const fragments = [];
export function defineState(fragment) {
  fragments.push(fragment);
  for (const [key, value] of Object.entries(fragment)) {
    if (!(key in state)) state[key] = structuredClone(value);
  }
}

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
  const fresh = initialState();
  for (const fragment of fragments) Object.assign(fresh, structuredClone(fragment));
  for (const key of Object.keys(state)) delete state[key];
  update(fresh);
}
