// Trust on first use, the server check, signing in and signing out.
import { CommandError, errorText, invoke } from "./ipc.js";
import { logMessage } from "./log.js";
import { initialValues, state, update } from "./store.js";
import { beginNewContext, isCurrent, sessionContext } from "./context.js";
import { fingerprintKey, readItem, writeItem, writeLogin } from "./storage.js";
import { resizeWindow } from "./window.js";
import { shownAddress } from "./address_logic.js";
import { askConfirm } from "./boxes.js";
import { refreshAll } from "./refresh.js";

export const SIGNED_IN_SIZE = [1180, 800];
export const SIGNED_OUT_SIZE = [520, 340];

// One pin check at a time per address: a check started while another runs for the same
// address waits for that one and takes its outcome.
const checksInFlight = new Map();

// The outcome of a pin check: "proceed", "refused" (the administrator declined a changed
// certificate) or "unchecked" (`trust` failed while a fingerprint is remembered). Sign-in sends
// its password only after "proceed", and every sign-in runs a check of its own, so a refusal
// holds until a check yields an accepted fingerprint: a refused certificate leaves the old
// fingerprint remembered, so the next check compares against it and asks again.
export function pinServerCertificate() {
  const address = state.serverAddress;
  const running = checksInFlight.get(address);
  if (running) return running;
  const check = checkCertificate(address, sessionContext()).finally(() => checksInFlight.delete(address));
  checksInFlight.set(address, check);
  return check;
}

function accept(fingerprint, context) {
  if (isCurrent(context)) update({ pinnedFingerprint: fingerprint });
  return "proceed";
}

function confirmChange(address, remembered, presented) {
  return askConfirm(
    `The certificate of ${shownAddress(address)} has changed.\n\n` +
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
    // The command layer may still hold a client pinned to a certificate that was refused
    // before: with a fingerprint remembered, nothing is sent until a check succeeds.
    return readItem(key) === null ? "proceed" : "unchecked";
  }
  const fingerprint = reply && typeof reply === "object" ? reply.fingerprint : null;
  if (!reply || reply.pinned !== true || typeof fingerprint !== "string" || fingerprint === "") {
    // Not an https address: nothing is pinned, compared or stored.
    return "proceed";
  }
  const remembered = readItem(key);
  if (remembered === null) {
    writeItem(key, fingerprint);
    logMessage(`Pinned server cert ${fingerprint.slice(0, 29)}… (trust on first use)`, "ok");
    return accept(fingerprint, context);
  }
  if (remembered === fingerprint) return accept(fingerprint, context);
  logMessage(`⚠ SERVER CERTIFICATE CHANGED for ${shownAddress(address)} — possible MITM!`, "error");
  if (confirmChange(address, remembered, fingerprint)) {
    writeItem(key, fingerprint);
    return accept(fingerprint, context);
  }
  return "refused";
}

export async function checkServer() {
  const context = sessionContext();
  await pinServerCertificate();
  let needsSetup;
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
    logMessage(`Connecting to ${shownAddress(server)} as ${email} …`);
    const outcome = await pinServerCertificate();
    if (!isCurrent(context)) return;
    if (outcome === "unchecked") {
      // The "trust: " line alone would not say that the sign-in stopped.
      logMessage(`The certificate of ${shownAddress(server)} is not accepted; no password was sent.`, "error");
    }
    if (outcome !== "proceed") return;
    const reply = readConnectReply(await invoke("connect", { server, email, password: state.passwordInput }));
    if (!isCurrent(context)) return;
    beginNewContext();
    context = sessionContext();
    update({ ...leftByAnotherServer(), bearerToken: reply.token, userEmail: reply.email, signedIn: true, passwordInput: "" });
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

// What a session leaves behind is cleared here alone, by the lifetime its state is declared
// with (store.js). Rows of the "server" lifetime stay in the page while signed out and belong
// to the server of that session: signing in to another server starts them at their initial
// values, so nothing of the old server is shown there before (or instead of, when a load
// fails) the new server's rows.
let sessionServer = null;

function leftByAnotherServer() {
  const server = state.serverAddress;
  const another = sessionServer !== null && sessionServer !== server;
  sessionServer = server;
  return another ? initialValues("server") : {};
}

export function signOut() {
  beginNewContext();
  update({ ...initialValues("session"), signedIn: false });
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
