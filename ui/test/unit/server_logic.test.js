import { test } from "node:test";
import assert from "node:assert/strict";
import {
  BASELINE_CHOICES,
  LOCK_STORE_CHOICES,
  authFromForm,
  forwardedRpcLabel,
  hasForwarding,
  limitValue,
  rateValue,
  serviceLabel,
  sharedStoresOutput,
  statusRows,
  tuningFromDraft,
} from "../../src/server_logic.js";
import { formsFromStatus } from "../../src/server_status.js";
import { keepCurrent } from "../../src/choices.js";

const MAX = 18446744073709551615n;

test("status rows for no status, online, offline and a blank version", () => {
  const cases = [
    [null, { version: "Unavailable", service: "Unknown", port: "Unknown" }],
    [
      { version: "2.0.1", active: true, online: true },
      { version: "2.0.1", service: "Running", port: "Reachable" },
    ],
    [
      { version: "2.0.1", active: false, online: false },
      { version: "2.0.1", service: "Stopped", port: "Unreachable" },
    ],
    [
      { version: "", active: true, online: false },
      { version: "Unavailable", service: "Running", port: "Unreachable" },
    ],
  ];
  for (const [status, want] of cases) assert.deepEqual(statusRows(status), want, JSON.stringify(status));
});

test("the auth argument: the ten members in the record's order, lists by the line rule, texts trimmed", () => {
  const form = {
    baseline_access: "reachable",
    identity_claim: "  sub ",
    resource_wildcard: "",
    resource_id_template: "repo:{id}",
    resource_id_claim: "\tid\n",
    resource_claim: "grants",
    permission_claim: "perms.actions",
    jwks_endpoint: " https://id.example/jwks ",
    audiencesText: "",
    issuersText: "  https://a.example/ \r\n\r\n\nhttps://b.example/\r\n   \n",
  };
  const auth = authFromForm(form);
  assert.deepEqual(Object.keys(auth), [
    "jwt_issuer",
    "jwt_audience",
    "jwks_endpoint",
    "permission_claim",
    "resource_claim",
    "resource_id_claim",
    "resource_id_template",
    "resource_wildcard",
    "identity_claim",
    "baseline_access",
  ]);
  assert.deepEqual(auth, {
    jwt_issuer: ["https://a.example/", "https://b.example/"],
    jwt_audience: [],
    jwks_endpoint: "https://id.example/jwks",
    permission_claim: "perms.actions",
    resource_claim: "grants",
    resource_id_claim: "id",
    resource_id_template: "repo:{id}",
    resource_wildcard: "",
    identity_claim: "sub",
    baseline_access: "reachable",
  });
});

test("a select keeps the values it has no name for, each as the value itself", () => {
  const cases = [
    [BASELINE_CHOICES, ["denied"], ["denied", "reachable"]],
    [BASELINE_CHOICES, ["reachable", "denied"], ["denied", "reachable"]],
    [BASELINE_CHOICES, ["granted-only"], ["denied", "reachable", "granted-only"]],
    [BASELINE_CHOICES, ["Denied"], ["denied", "reachable", "Denied"]],
    // The choice now and the server's own value: both stay, the server's once.
    [BASELINE_CHOICES, ["reachable", "granted-only"], ["denied", "reachable", "granted-only"]],
    [BASELINE_CHOICES, ["granted-only", "granted-only"], ["denied", "reachable", "granted-only"]],
    [BASELINE_CHOICES, ["denied", undefined], ["denied", "reachable"]],
    [LOCK_STORE_CHOICES, ["none", null], ["local", "none"]],
    [LOCK_STORE_CHOICES, ["remote"], ["local", "none", "remote"]],
    [LOCK_STORE_CHOICES, ["", "cluster"], ["local", "none", "", "cluster"]],
  ];
  for (const [known, values, want] of cases) {
    const choices = keepCurrent(known, values);
    assert.deepEqual(
      choices.map(({ value }) => value),
      want,
      values.join(),
    );
    for (const { value, text } of choices.slice(known.length)) assert.equal(text, value === "" ? "(empty)" : value);
  }
  assert.deepEqual(
    keepCurrent(LOCK_STORE_CHOICES, "local").map(({ text }) => text),
    ["Store locks on this server", "Disable lock storage"],
  );
  assert.deepEqual(
    keepCurrent(BASELINE_CHOICES, "denied").map(({ text }) => text),
    ["Only granted repositories", "All reachable repository IDs"],
  );
});

test("service and forwarded-request labels, and the fallback for keys the tables lack", () => {
  const services = [
    ["admin_service", "Administration", "Server administration requests."],
    ["storage_service", "Data storage", "Store and retrieve repository data."],
    ["revision_service", "Revision history", "Read and manage revisions and branches."],
    ["repository_service", "Repositories", "Read and manage repositories."],
    ["environment_service", "Environment information", "Provide server environment information."],
    ["thin_client_service", "Thin clients", "Support clients that access repository data through the server."],
    ["lock_service", "File locks", "Handle file-lock requests."],
    ["notification_service", "Notifications", "Deliver server change notifications."],
    ["metrics_export_service", "metrics export service", "Enable this service for client requests."],
    ["toString", "toString", "Enable this service for client requests."],
    ["__proto__", "  proto  ", "Enable this service for client requests."],
    ["", "", "Enable this service for client requests."],
  ];
  for (const [key, label, help] of services) assert.deepEqual(serviceLabel(key), { label, help }, key);
  const rpcs = [
    ["revision_branch_create", "Create branches"],
    ["revision_branch_delete", "Delete branches"],
    ["revision_branch_get", "Read branch details"],
    ["revision_branch_list", "List branches"],
    ["repository_create", "Create repositories"],
    ["repository_get", "Read repository details"],
    ["repository_rename_all", "repository rename all"],
    ["constructor", "constructor"],
  ];
  for (const [key, label] of rpcs) assert.equal(forwardedRpcLabel(key), label, key);
});

test("limits: untouched values go back as they came; edited text is read as a number, plain digits exactly", () => {
  const kept = [null, undefined, 0, 30, 9007199254740991, MAX, 9007199254740993n];
  for (const value of kept) assert.equal(limitValue(value), value, String(value));
  const edited = [
    ["", null],
    ["   ", null],
    ["abc", null],
    ["1e400", null],
    ["0", 0],
    [" 42 ", 42],
    ["007", 7],
    ["9007199254740991", 9007199254740991],
    ["9007199254740993", 9007199254740993n],
    ["18446744073709551615", MAX],
    // Out of range or not whole: sent as read, for the command to refuse with its own text.
    ["18446744073709551616", MAX + 1n],
    ["1e3", 1000],
    ["1.0", 1],
    ["1.5", 1.5],
    ["-1", -1],
    ["2.5e-1", 0.25],
  ];
  for (const [text, want] of edited) assert.equal(limitValue(text), want, text);
});

test("the sample rate: blank or not a number is sent as none, a number as that number", () => {
  const cases = [
    [0.25, 0.25],
    ["0.1", 0.1],
    ["1", 1],
    ["-0.5", -0.5],
    ["", null],
    ["  ", null],
    ["abc", null],
  ];
  for (const [value, want] of cases) assert.equal(rateValue(value), want, String(value));
});

test("forwarding is configured only when both maps are there", () => {
  const cases = [
    [{ forwarded_rpcs: {}, forwarded_timeouts: {} }, true],
    [{ forwarded_rpcs: { a: true }, forwarded_timeouts: null }, false],
    [{ forwarded_rpcs: null, forwarded_timeouts: { a: 1 } }, false],
    [{ forwarded_timeouts: { a: 1 } }, false],
    [{ forwarded_rpcs: [], forwarded_timeouts: {} }, false],
    [null, false],
  ];
  for (const [draft, want] of cases) assert.equal(hasForwarding(draft), want, JSON.stringify(draft));
});

const STATUS = () => ({
  version: "2.0.1",
  active: true,
  online: true,
  config_revision: "r7",
  auth: {
    jwt_issuer: ["https://a/", "https://b/"],
    jwt_audience: ["api"],
    jwks_endpoint: "",
    permission_claim: "p",
    resource_claim: "",
    resource_id_claim: "",
    resource_id_template: "",
    resource_wildcard: "*",
    identity_claim: "sub",
    baseline_access: "mystery",
  },
  tuning: {
    quic_stream_message_limit: MAX,
    quic_connection_inflight_limit: null,
    quic_permit_timeout_ms: 250,
    quic_internal_stream_message_limit: null,
    quic_internal_connection_inflight_limit: null,
    quic_internal_permit_timeout_ms: null,
    presigned_url_extra_content_types: ["application/x-a", "application/x-b"],
    presigned_url_denied_content_types: [],
    public_services: { admin_service: true, storage_service: false },
    forwarded_rpcs: { repository_get: true },
    forwarded_timeouts: { connect_timeout_secs: 30, keepalive_secs: null },
    user_agent_patterns: ["^vorn/"],
    unknown_user_agent_sample_rate: 0.1,
    lock_store_mode: "cluster",
  },
});

test("the forms from a status, and the status's settings back from untouched forms", () => {
  const status = STATUS();
  const forms = formsFromStatus(status);
  assert.equal(forms.authForm.issuersText, "https://a/\nhttps://b/");
  assert.equal(forms.authForm.baseline_access, "mystery");
  assert.equal(forms.extraContentTypesText, "application/x-a\napplication/x-b");
  assert.deepEqual(authFromForm(forms.authForm), status.auth);
  const tuning = tuningFromDraft(forms.tuningDraft, forms);
  assert.deepEqual(tuning, status.tuning);
  assert.deepEqual(Object.keys(tuning), Object.keys(status.tuning));
  assert.equal(tuning.quic_stream_message_limit, MAX);
  assert.equal(tuning.lock_store_mode, "cluster");
  // The draft is a deep copy: a change of its maps never reaches the status.
  forms.tuningDraft.public_services.admin_service = false;
  forms.tuningDraft.forwarded_timeouts.keepalive_secs = 5;
  assert.equal(status.tuning.public_services.admin_service, true);
  assert.equal(status.tuning.forwarded_timeouts.keepalive_secs, null);
  assert.throws(() => formsFromStatus({ ...status, tuning: null }), /no settings/);
});

test("the tuning argument from edited fields", () => {
  const forms = formsFromStatus(STATUS());
  const draft = {
    ...forms.tuningDraft,
    quic_stream_message_limit: "",
    quic_connection_inflight_limit: "18446744073709551614",
    quic_internal_permit_timeout_ms: "15",
    forwarded_timeouts: { connect_timeout_secs: "", keepalive_secs: "60" },
    unknown_user_agent_sample_rate: "",
  };
  const texts = { extraContentTypesText: "", deniedContentTypesText: " text/html \r\n\r\nimage/svg+xml", userAgentPatternsText: "a\nb" };
  const tuning = tuningFromDraft(draft, texts);
  assert.equal(tuning.quic_stream_message_limit, null);
  assert.equal(tuning.quic_connection_inflight_limit, 18446744073709551614n);
  assert.equal(tuning.quic_internal_permit_timeout_ms, 15);
  assert.deepEqual(tuning.forwarded_timeouts, { connect_timeout_secs: null, keepalive_secs: 60 });
  assert.equal(tuning.unknown_user_agent_sample_rate, null);
  assert.deepEqual(tuning.presigned_url_extra_content_types, []);
  assert.deepEqual(tuning.presigned_url_denied_content_types, ["text/html", "image/svg+xml"]);
  assert.deepEqual(tuning.user_agent_patterns, ["a", "b"]);
  const fraction = tuningFromDraft({ ...draft, forwarded_timeouts: { keepalive_secs: "1.5" } }, texts);
  assert.deepEqual(fraction.forwarded_timeouts, { keepalive_secs: 1.5 });
  // Not configured: the null maps go back as null.
  const bare = tuningFromDraft({ ...draft, forwarded_rpcs: null, forwarded_timeouts: null }, texts);
  assert.equal(bare.forwarded_rpcs, null);
  assert.equal(bare.forwarded_timeouts, null);
  // A member named "__proto__" stays a member and never becomes the argument's prototype.
  const odd = tuningFromDraft(JSON.parse('{"__proto__":{"polluted":true}}'), texts);
  assert.equal(Object.getPrototypeOf(odd), Object.prototype);
  assert.deepEqual(Object.keys(odd)[0], "__proto__");
});

test("the shared stores' output, trimmed, or the note that there is none", () => {
  const cases = [
    ["  store a\n  store b \n\n", "store a\n  store b"],
    [" \n\t ", "No shared stores were reported by the server host."],
    ["", "No shared stores were reported by the server host."],
  ];
  for (const [output, want] of cases) assert.equal(sharedStoresOutput(output), want, JSON.stringify(output));
});
