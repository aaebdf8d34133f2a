// The managed Vorn server's status: loaded by "Check status", by every refresh and after the
// server actions; a successful load refills both settings forms from it.
import { errorText } from "./ipc.js";
import { logMessage } from "./log.js";
import { defineState, update } from "./store.js";
import { invokeAs, isCurrent, sessionContext } from "./context.js";
import { startLoad } from "./loads.js";
import { listToLines } from "./format.js";
import { AUTH_TEXT_MEMBERS, isStatus } from "./server_logic.js";

// The Server tab's state: the managed server's status (also shown on the Home tab), the
// settings forms filled from it, and the output of the shared-stores check.
defineState({
  vornStatus: null,
  vornStatusError: "",
  // The sign-in settings form, filled from the managed server's status.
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
});

function text(value) {
  return value === null || value === undefined ? "" : String(value);
}

// The forms' texts from a status reply. Throws on a status without its settings, which the
// refresh reports under its own step name.
export function formsFromStatus(status) {
  if (!isStatus(status)) throw new Error("the status carries no settings");
  const { auth, tuning } = status;
  const authForm = {
    issuersText: listToLines(auth.jwt_issuer),
    audiencesText: listToLines(auth.jwt_audience),
    baseline_access: text(auth.baseline_access),
  };
  for (const field of AUTH_TEXT_MEMBERS) authForm[field] = text(auth[field]);
  // A deep copy: editing the form's maps must never reach the status they came from.
  const tuningDraft = structuredClone(tuning);
  // The rate is a fraction; only the limits are integers that need to stay exact.
  const rate = tuningDraft.unknown_user_agent_sample_rate;
  if (typeof rate === "bigint") tuningDraft.unknown_user_agent_sample_rate = Number(rate);
  return {
    authForm,
    tuningDraft,
    extraContentTypesText: listToLines(tuning.presigned_url_extra_content_types),
    deniedContentTypesText: listToLines(tuning.presigned_url_denied_content_types),
    userAgentPatternsText: listToLines(tuning.user_agent_patterns),
  };
}

// The status's limits are unsigned 64-bit integers: read beyond 2^53 as BigInt, exactly.
export const EXACT = { exactIntegers: true };

// Never fails for a command error, which it logs. A reply that is no status leaves no status
// either and fails, so that the caller reports it under its own name. What a reply shows (the
// status, or its failure) stays only if no later request's reply has replaced it (loads.js).
export async function loadVornStatus(context = sessionContext()) {
  update({ vornStatusError: "" });
  const apply = startLoad(context);
  const failed = (message) => apply({ vornStatus: null, tuningDraft: null, vornStatusError: message });
  let status;
  try {
    status = await invokeAs(context, "vorn_server_info", {}, EXACT);
  } catch (failure) {
    if (!isCurrent(context)) return;
    const message = errorText(failure);
    failed(message);
    logMessage(`Vorn status: ${message}`, "error");
    return;
  }
  if (!isCurrent(context)) return;
  let forms;
  try {
    forms = formsFromStatus(status);
  } catch (failure) {
    failed(errorText(failure));
    throw failure;
  }
  apply({ vornStatus: status, vornStatusError: "", ...forms });
}
