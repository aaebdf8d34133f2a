// The managed Vorn server's status: loaded by "Check status", by every refresh and after the
// server actions; a successful load refills both settings forms from it.
import { errorText, invoke } from "./ipc.js";
import { logMessage } from "./log.js";
import { update } from "./store.js";
import { authArgs, isCurrent, sessionContext } from "./context.js";
import { listToLines } from "./format.js";

const AUTH_TEXT_FIELDS = [
  "jwks_endpoint",
  "permission_claim",
  "resource_claim",
  "resource_id_claim",
  "resource_id_template",
  "resource_wildcard",
  "identity_claim",
];

function text(value) {
  return value === null || value === undefined ? "" : String(value);
}

// The forms' texts from a status reply. Throws on a status without its settings, which the
// refresh reports under its own step name.
export function formsFromStatus(status) {
  const { auth, tuning } = status;
  if (!auth || typeof auth !== "object" || !tuning || typeof tuning !== "object") {
    throw new Error("the status carries no settings");
  }
  const authForm = {
    issuersText: listToLines(auth.jwt_issuer),
    audiencesText: listToLines(auth.jwt_audience),
    baseline_access: text(auth.baseline_access),
  };
  for (const field of AUTH_TEXT_FIELDS) authForm[field] = text(auth[field]);
  return {
    authForm,
    tuningDraft: structuredClone(tuning),
    extraContentTypesText: listToLines(tuning.presigned_url_extra_content_types),
    deniedContentTypesText: listToLines(tuning.presigned_url_denied_content_types),
    userAgentPatternsText: listToLines(tuning.user_agent_patterns),
  };
}

export async function loadVornStatus(context = sessionContext()) {
  update({ vornStatusError: "" });
  let status;
  try {
    status = await invoke("vorn_server_info", authArgs(context));
  } catch (failure) {
    if (!isCurrent(context)) return;
    const message = errorText(failure);
    update({ vornStatus: null, tuningDraft: null, vornStatusError: message });
    logMessage(`Vorn status: ${message}`, "error");
    return;
  }
  if (!isCurrent(context)) return;
  if (!status || typeof status !== "object") throw new Error("unexpected status reply");
  update({ vornStatus: status });
  update(formsFromStatus(status));
}
