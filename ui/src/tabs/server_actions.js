// What the Server tab's buttons do: apply either settings group, restart the managed server,
// check its status and inspect the shared stores on its host.
import { errorText } from "../ipc.js";
import { logMessage } from "../log.js";
import { state, update } from "../store.js";
import { invokeAs, isCurrent, sessionContext } from "../context.js";
import { EXACT, loadVornStatus } from "../server_status.js";
import { authFromForm, isStatus, sharedStoresOutput, tuningFromDraft } from "../server_logic.js";

function statusReply(reply) {
  if (!isStatus(reply)) throw new Error("unexpected reply: expected the Vorn server's status");
  return reply;
}

// "Check status", and the reloads after the actions: a reply that is no status is reported
// like any other failure of the status.
export async function checkVornStatus(context = sessionContext()) {
  try {
    await loadVornStatus(context);
  } catch (failure) {
    if (isCurrent(context)) logMessage(`Vorn status: ${errorText(failure)}`, "error");
  }
}

// The server restarts with every action; it says in its reply whether it came back online.
function logCameOnline(status, prefix) {
  if (status.online === true) logMessage(`${prefix} and came online.`, "ok");
  else logMessage(`${prefix} but did not come online.`, "error");
}

// The frame of the three actions: refused while busy, busy for the whole of their work, the
// reply applied only to the session that asked.
async function serverAction(run) {
  if (state.busy) return;
  update({ busy: true });
  try {
    await run(sessionContext());
  } finally {
    update({ busy: false });
  }
}

async function applySettings(context, command, member, argument, prefix) {
  let status;
  try {
    const args = { configRevision: state.vornStatus.config_revision, [member]: argument() };
    status = statusReply(await invokeAs(context, command, args, EXACT));
  } catch (failure) {
    logMessage(`Vorn settings: ${errorText(failure)}`, "error");
    if (isCurrent(context)) await checkVornStatus(context);
    return;
  }
  logCameOnline(status, prefix);
  if (!isCurrent(context)) return;
  update({ vornStatus: status });
  await checkVornStatus(context);
}

export function applyAuthSettings() {
  if (!state.vornStatus) return Promise.resolve();
  return serverAction((context) =>
    applySettings(
      context,
      "vorn_server_apply_auth",
      "auth",
      () => authFromForm(state.authForm),
      "Vorn authentication settings applied; server restarted",
    ),
  );
}

export function applyTuningSettings() {
  if (!state.vornStatus || !state.tuningDraft) return Promise.resolve();
  return serverAction((context) =>
    applySettings(
      context,
      "vorn_server_apply_tuning",
      "tuning",
      () => tuningFromDraft(state.tuningDraft, state),
      "Vorn server settings applied; server restarted",
    ),
  );
}

// The forms keep their unapplied edits: only the status rows follow the reply.
export function restartVornServer() {
  return serverAction(async (context) => {
    let status;
    try {
      status = statusReply(await invokeAs(context, "vorn_server_restart", {}, EXACT));
    } catch (failure) {
      logMessage(`Vorn restart: ${errorText(failure)}`, "error");
      if (isCurrent(context)) await checkVornStatus(context);
      return;
    }
    logCameOnline(status, "Vorn server restarted");
    if (isCurrent(context)) update({ vornStatus: status });
  });
}

// Only the latest inspection fills the box; one that ends after its session did leaves the box
// as it was before the inspection began.
let storesLoad = 0;

export async function loadSharedStores(context = sessionContext()) {
  const load = ++storesLoad;
  const before = state.sharedStoresText;
  update({ sharedStoresText: "Loading server shared stores…" });
  let text;
  let failed = false;
  try {
    const reply = await invokeAs(context, "vorn_shared_stores");
    if (!reply || typeof reply !== "object" || typeof reply.output !== "string") {
      throw new Error("unexpected reply: expected the shared stores' report");
    }
    text = sharedStoresOutput(reply.output);
  } catch (failure) {
    text = errorText(failure);
    failed = true;
  }
  const latest = load === storesLoad;
  if (!isCurrent(context)) {
    if (latest) update({ sharedStoresText: before });
    return;
  }
  if (latest) update({ sharedStoresText: text });
  if (failed) logMessage(`Shared stores: ${text}`, "error");
}
