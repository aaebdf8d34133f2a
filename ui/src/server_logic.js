// The rules of the Server tab that need no page: the status card's texts, the settings records
// made from the forms, labels of services and forwarded requests, the selects' known choices
// and the reading of limit fields. Pure: runs under Node.
import { linesToList } from "./format.js";

// The status card's three rows.
export function statusRows(status) {
  if (!status) return { version: "Unavailable", service: "Unknown", port: "Unknown" };
  return {
    version: status.version ? String(status.version) : "Unavailable",
    service: status.active ? "Running" : "Stopped",
    port: status.online ? "Reachable" : "Unreachable",
  };
}

// A reply that stands for the managed server's status: an object carrying both settings.
export function isStatus(reply) {
  const record = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
  return record(reply) && record(reply.auth) && record(reply.tuning);
}

// The seven single-line members of the sign-in settings, in the record's order.
export const AUTH_TEXT_MEMBERS = [
  "jwks_endpoint",
  "permission_claim",
  "resource_claim",
  "resource_id_claim",
  "resource_id_template",
  "resource_wildcard",
  "identity_claim",
];

// The `auth` argument from the sign-in form: the ten members in the record's order.
export function authFromForm(form) {
  const auth = {
    jwt_issuer: linesToList(form.issuersText),
    jwt_audience: linesToList(form.audiencesText),
  };
  for (const member of AUTH_TEXT_MEMBERS) auth[member] = String(form[member] ?? "").trim();
  auth.baseline_access = String(form.baseline_access ?? "");
  return auth;
}

// The settings' known choices; a selector keeps the values it has no name for (choices.js).
export const BASELINE_CHOICES = [
  { value: "denied", text: "Only granted repositories" },
  { value: "reachable", text: "All reachable repository IDs" },
];

export const LOCK_STORE_CHOICES = [
  { value: "local", text: "Store locks on this server" },
  { value: "none", text: "Disable lock storage" },
];

const spaced = (key) => String(key).replaceAll("_", " ");

const serviceLabels = {
  admin_service: ["Administration", "Server administration requests."],
  storage_service: ["Data storage", "Store and retrieve repository data."],
  revision_service: ["Revision history", "Read and manage revisions and branches."],
  repository_service: ["Repositories", "Read and manage repositories."],
  environment_service: ["Environment information", "Provide server environment information."],
  thin_client_service: ["Thin clients", "Support clients that access repository data through the server."],
  lock_service: ["File locks", "Handle file-lock requests."],
  notification_service: ["Notifications", "Deliver server change notifications."],
};

const forwardedRpcLabels = {
  revision_branch_create: "Create branches",
  revision_branch_delete: "Delete branches",
  revision_branch_get: "Read branch details",
  revision_branch_list: "List branches",
  repository_create: "Create repositories",
  repository_get: "Read repository details",
};

const own = (table, key) => Object.hasOwn(table, key);

export function serviceLabel(key) {
  if (own(serviceLabels, key)) {
    const [label, help] = serviceLabels[key];
    return { label, help };
  }
  return { label: spaced(key), help: "Enable this service for client requests." };
}

export function forwardedRpcLabel(key) {
  return own(forwardedRpcLabels, key) ? forwardedRpcLabels[key] : spaced(key);
}

export const timeoutLabel = spaced;

// The six request limits, in the form's order, with their labels.
export const QUIC_LIMITS = [
  ["quic_stream_message_limit", "Public: requests per stream"],
  ["quic_connection_inflight_limit", "Public: requests per connection"],
  ["quic_permit_timeout_ms", "Public: permit wait (ms)"],
  ["quic_internal_stream_message_limit", "Internal: requests per stream"],
  ["quic_internal_connection_inflight_limit", "Internal: requests per connection"],
  ["quic_internal_permit_timeout_ms", "Internal: permit wait (ms)"],
];

// Whether both forwarding maps are there (else forwarding is not configured on the server).
export function hasForwarding(draft) {
  const map = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
  return map(draft?.forwarded_rpcs) && map(draft?.forwarded_timeouts);
}

// The text a number field shows for a member of the draft. An edited field's member holds the
// field's text as typed; an untouched one the server's value (a number, a BigInt or none).
export function fieldText(value) {
  if (value === null || value === undefined) return "";
  return String(value);
}

// An edited number field's text as the number it reads as; blank, or text that is not a
// number, is none.
function numberOf(text) {
  const number = text === "" ? NaN : Number(text);
  return Number.isFinite(number) ? number : null;
}

// An unsigned 64-bit member as it is sent. Untouched, the server's value goes back as it came
// (a BigInt beyond 2^53 included). Edited: plain digits are that integer exactly (a BigInt
// beyond 2^53); any other text is read as a number ("1e3" and "1.0" are whole numbers, "1.5"
// and "-1" are sent as they are, for the command to refuse with its own text).
export function limitValue(value) {
  if (typeof value !== "string") return value;
  const text = value.trim();
  if (!/^[0-9]+$/.test(text)) return numberOf(text);
  const exact = BigInt(text);
  return exact <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(exact) : exact;
}

// The sample rate as it is sent: an edited field that is blank or not a number is none (which
// the command refuses, naming the argument); an untouched one goes back as it came.
export function rateValue(value) {
  return typeof value === "string" ? numberOf(value.trim()) : value;
}

const LIMITS = new Set(QUIC_LIMITS.map(([key]) => key));

// An own member whatever its name ("__proto__" included), as JSON.parse makes it.
function put(object, key, value) {
  Object.defineProperty(object, key, { value, writable: true, enumerable: true, configurable: true });
}

// The `tuning` argument: every member of the draft as edited, in the draft's order, with the
// three line lists made from their texts.
export function tuningFromDraft(draft, texts) {
  const tuning = {};
  for (const [key, value] of Object.entries(draft)) {
    if (LIMITS.has(key)) put(tuning, key, limitValue(value));
    else if (key === "forwarded_timeouts" && value !== null && typeof value === "object" && !Array.isArray(value)) {
      put(tuning, key, Object.fromEntries(Object.entries(value).map(([name, v]) => [name, limitValue(v)])));
    } else if (key === "unknown_user_agent_sample_rate") put(tuning, key, rateValue(value));
    else put(tuning, key, value);
  }
  tuning.presigned_url_extra_content_types = linesToList(texts.extraContentTypesText);
  tuning.presigned_url_denied_content_types = linesToList(texts.deniedContentTypesText);
  tuning.user_agent_patterns = linesToList(texts.userAgentPatternsText);
  return tuning;
}

// What the shared-stores box shows for a reply's output.
export function sharedStoresOutput(output) {
  const text = String(output ?? "").trim();
  return text === "" ? "No shared stores were reported by the server host." : text;
}
