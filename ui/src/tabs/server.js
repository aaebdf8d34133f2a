// The Server tab: the managed Vorn server's status, its sign-in settings, a restart, the shared
// stores on its host and (server_tuning.js) its behaviour settings; and what its buttons do:
// apply either settings group, restart the managed server, check its status and inspect the
// shared stores on its host.
import { html } from "../html.js";
import { errorText } from "../ipc.js";
import { logMessage } from "../log.js";
import { state, update } from "../store.js";
import { invokeAs, isCurrent, sessionContext } from "../context.js";
import { EXACT, loadVornStatus } from "../server_status.js";
import { applyOnArrival } from "../loads.js";
import { BASELINE_CHOICES, authFromForm, isStatus, sharedStoresOutput, statusRows, tuningFromDraft } from "../server_logic.js";
import { Choice } from "../widgets.js";
import { TuningCards } from "./server_tuning.js";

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
  applyOnArrival(context, { vornStatus: status, vornStatusError: "" });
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
    applyOnArrival(context, { vornStatus: status, vornStatusError: "" });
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

const INTRO_NOTE =
  "This panel edits the server's local configuration overrides. Defaults and environment overrides are not combined here. Applying either settings group restarts Vorn and briefly interrupts connections.";
const LOAD_FAILED = "Server settings could not be loaded. This panel requires a control API with Vorn Server support. Details: ";
const SIGN_IN_NOTE =
  "Choose which signed tokens Vorn accepts and how token fields (claims) map to users and permissions. These values must match your identity provider.";

const Row = ({ label, value }) => html`<div class="kv"><span>${label}</span><b>${value}</b></div>`;

function Intro({ error }) {
  return html`<div class="serverintro">
    <h2>Vorn Server Settings</h2>
    <p>Inspect and configure the Vorn server connected to this Admin session. Changes affect everyone using that server.</p>
    <p class="muted">${INTRO_NOTE}</p>
    ${error && html`<p class="error">${LOAD_FAILED}${error}</p>`}
  </div>`;
}

function StatusCard({ status, busy }) {
  const rows = statusRows(status);
  return html`<section class="card">
    <h3>Vorn server</h3>
    <p>Check the installed version, service state and whether the server's connection port responds.</p>
    <${Row} label="Version" value=${rows.version} />
    <${Row} label="Service" value=${rows.service} />
    <${Row} label="Connection port" value=${rows.port} />
    <p>A reachable port does not confirm that sign-in or repository operations succeed.</p>
    <div>
      <button disabled=${busy} onClick=${() => checkVornStatus()}>Check status</button>
      ${" "}
      <button disabled=${busy || !status} onClick=${() => restartVornServer()}>Restart Vorn server</button>
    </div>
  </section>`;
}

// The sign-in form in display order: label, form key, help; a number of rows makes a text area.
const AUTH_FIELDS = [
  [
    "Accepted token issuers",
    "issuersText",
    "One issuer address per line. Vorn discovers signing keys from the first issuer unless a key address is provided below.",
    2,
  ],
  ["Accepted token audiences", "audiencesText", "One intended recipient identifier per line, matching the token's audience field.", 2],
  [
    "Signing-key address / JWKS (optional)",
    "jwks_endpoint",
    "The provider's public signing-key URL. Leave blank to discover it from the first issuer.",
  ],
  ["Permission claim (optional)", "permission_claim", "Dotted path to the token field containing allowed actions."],
  [
    "Repository-grants claim (optional)",
    "resource_claim",
    "Dotted path to per-repository grants. Setting this enables repository-specific authorization.",
  ],
  ["Resource ID field", "resource_id_claim", "Field within each grant that names the repository resource."],
  ["Resource name template", "resource_id_template", "Maps a repository ID to the resource name used by your provider."],
  ["All-repositories resource name", "resource_wildcard", "The special resource name that matches every repository."],
  ["User identity claim", "identity_claim", "The token field Vorn records and compares as the user's identity."],
];

const setAuthMember = (key, value) => update({ authForm: { ...state.authForm, [key]: value } });
const setAuth = (key) => (event) => setAuthMember(key, event.currentTarget.value);

function AuthField({ label, name, help, rows, form, disabled }) {
  const control = rows
    ? html`<textarea rows=${rows} spellcheck=${false} disabled=${disabled} value=${form[name]} onInput=${setAuth(name)}></textarea>`
    : html`<input type="text" spellcheck=${false} disabled=${disabled} value=${form[name]} onInput=${setAuth(name)} />`;
  return html`<label class="serverfield">${label}${control}<span class="fieldhelp">${help}</span></label>`;
}

function SignInCard({ form, status, busy }) {
  const disabled = busy || !status;
  return html`<section class="card">
    <h3>Sign-in and Repository Access</h3>
    <p>${SIGN_IN_NOTE}</p>
    ${AUTH_FIELDS.map(
      ([label, name, help, rows]) =>
        html`<${AuthField} key=${name} label=${label} name=${name} help=${help} rows=${rows} form=${form} disabled=${disabled} />`,
    )}
    <label class="serverfield">
      ${"Repository IDs visible without an explicit grant"}
      <${Choice}
        value=${form.baseline_access}
        options=${BASELINE_CHOICES}
        keep=${[status?.auth?.baseline_access]}
        disabled=${disabled}
        onChoose=${(value) => setAuthMember("baseline_access", value)}
      />
      <span class="fieldhelp">Controls repository listing only. It does not grant access to repository contents.</span>
    </label>
    <p>
      <button class="primary" disabled=${disabled} onClick=${() => applyAuthSettings()}>Apply sign-in settings and restart Vorn</button>
    </p>
  </section>`;
}

function SharedStoresCard({ text, busy }) {
  return html`<section class="card">
    <h3>Shared stores on server host</h3>
    <p>List shared storage and registered repositories on the server computer. Inspection does not change them.</p>
    <button disabled=${busy} onClick=${() => loadSharedStores()}>Load server shared stores</button>
    <pre class="mono storeoutput">${text || "Run inspection to load shared-store state."}</pre>
  </section>`;
}

export function ServerTab({ state }) {
  return html`<div>
    <${Intro} error=${state.vornStatusError} />
    <div class="servergrid">
      <${StatusCard} status=${state.vornStatus} busy=${state.busy} />
      <${SignInCard} form=${state.authForm} status=${state.vornStatus} busy=${state.busy} />
      <${SharedStoresCard} text=${state.sharedStoresText} busy=${state.busy} />
      ${state.tuningDraft && html`<${TuningCards} state=${state} onApply=${applyTuningSettings} />`}
    </div>
  </div>`;
}
