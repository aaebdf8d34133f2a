// Trust on first use, the server check, signing in and signing out.
import { CommandError, errorText, invoke } from "./ipc.js";
import { logMessage } from "./log.js";
import { state, update } from "./store.js";
import { beginNewContext, isCurrent, sessionContext } from "./context.js";
import { fingerprintKey, readItem, writeItem, writeLogin } from "./storage.js";
import { resizeWindow } from "./window.js";
import { askConfirm } from "./boxes.js";
import { refreshAll } from "./refresh.js";

export const SIGNED_IN_SIZE = [1180, 800];
export const SIGNED_OUT_SIZE = [520, 340];

// One pin check at a time per address: a check started while another runs for the same
// address waits for that one and takes its outcome.
const checksInFlight = new Map();

// Addresses whose presented certificate is not accepted: a changed one the administrator
// refused, or one that could not be checked while a fingerprint is remembered. Sign-in to
// them sends no password until a later check yields an accepted fingerprint.
const notAccepted = new Set();

export function pinServerCertificate() {
  const address = state.serverAddress;
  const running = checksInFlight.get(address);
  if (running) return running;
  const check = checkCertificate(address, sessionContext()).finally(() => checksInFlight.delete(address));
  checksInFlight.set(address, check);
  return check;
}

function accept(address, fingerprint, context) {
  notAccepted.delete(address);
  if (isCurrent(context)) update({ pinnedFingerprint: fingerprint });
  return "proceed";
}

function confirmChange(address, remembered, presented) {
  return askConfirm(
    `The certificate of ${address} has changed.\n\n` +
      `Remembered fingerprint:\n${remembered}\n\n` +
      `Presented fingerprint:\n${presented}\n\n` +
      "Trust the new certificate and sign in with it?",
  );
}

async function checkCertificate(address, context) {
  const key = fingerprintKey(address);
  let reply;
  try {
    reply = await invoke("trust", { server: address });
  } catch (failure) {
    logMessage(`trust: ${errorText(failure)}`, "error");
    if (readItem(key) !== null) {
      notAccepted.add(address);
      return "refused";
    }
    return "proceed";
  }
  const fingerprint = reply && typeof reply === "object" ? reply.fingerprint : null;
  if (!reply || reply.pinned !== true || typeof fingerprint !== "string" || fingerprint === "") {
    // Not an https address: nothing is pinned, compared or stored.
    notAccepted.delete(address);
    return "proceed";
  }
  const remembered = readItem(key);
  if (remembered === null) {
    writeItem(key, fingerprint);
    logMessage(`Pinned server cert ${fingerprint.slice(0, 29)}… (trust on first use)`, "ok");
    return accept(address, fingerprint, context);
  }
  if (remembered === fingerprint) return accept(address, fingerprint, context);
  logMessage(`⚠ SERVER CERTIFICATE CHANGED for ${address} — possible MITM!`, "error");
  if (confirmChange(address, remembered, fingerprint)) {
    writeItem(key, fingerprint);
    return accept(address, fingerprint, context);
  }
  notAccepted.add(address);
  return "refused";
}

export async function checkServer() {
  const context = sessionContext();
  await pinServerCertificate();
  let needsSetup = false;
  try {
    needsSetup = (await invoke("setup_status", { server: context.server })) === true;
  } catch {
    needsSetup = false;
  }
  if (isCurrent(context)) update({ needsSetup });
}

function readConnectReply(reply) {
  if (!reply || typeof reply !== "object" || typeof reply.token !== "string" || typeof reply.email !== "string") {
    throw new CommandError("unexpected sign-in reply from the console");
  }
  return reply;
}

export async function signIn() {
  if (state.busy) return;
  update({ busy: true });
  let context = sessionContext();
  const { serverAddress: server, userEmail: email } = state;
  try {
    logMessage(`Connecting to ${server} as ${email} …`);
    const outcome = await pinServerCertificate();
    if (!isCurrent(context)) return;
    if (outcome === "refused") {
      logMessage(`The certificate of ${server} is not accepted; no password was sent.`, "error");
      return;
    }
    const reply = readConnectReply(await invoke("connect", { server, email, password: state.passwordInput }));
    if (!isCurrent(context)) return;
    beginNewContext();
    context = sessionContext();
    update({ bearerToken: reply.token, userEmail: reply.email, signedIn: true, passwordInput: "" });
    writeLogin(server, reply.email);
    await resizeWindow(...SIGNED_IN_SIZE);
    logMessage(`Connected as ${reply.email}.`, "ok");
    await refreshAll();
  } catch (failure) {
    if (isCurrent(context)) logMessage(errorText(failure), "error");
  } finally {
    update({ busy: false });
  }
}

export function signOut() {
  beginNewContext();
  update({ signedIn: false, bearerToken: "", users: [], groups: [], depots: [], permissions: [], issuedToken: null });
  resizeWindow(...SIGNED_OUT_SIZE);
  logMessage("Disconnected.");
}

// The Server field: every edit begins a new context, so that what is still on its way for the
// address it held before is dropped.
export function setServerAddress(text) {
  if (text === state.serverAddress) return;
  beginNewContext();
  update({ serverAddress: text });
}
