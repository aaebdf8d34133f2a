// The Server tab's behaviour settings: four cards that edit the copy of the managed server's
// behaviour settings (`tuningDraft`), and the card that applies them. The fields stay usable
// while busy; only the apply button waits.
import { html } from "../html.js";
import { state, update } from "../store.js";
import { LOCK_STORE_CHOICES, QUIC_LIMITS, fieldText, forwardedRpcLabel, hasForwarding, serviceLabel, timeoutLabel } from "../server_logic.js";
import { Choice } from "../widgets.js";

const TEXTS = {
  quic: "Limit simultaneous work over QUIC, Vorn's data-transfer protocol. Public limits apply to client connections; internal limits apply to server connections. Blank values use the server default.",
  stream: "A stream is one channel within a connection. Permit wait is how long a request waits for capacity, in milliseconds.",
  services: "Choose which services the server exposes to clients. Clearing a checkbox disables that service after the settings are applied.",
  forwarded: "Allow these remote procedure calls (RPCs) to use the existing forwarding destination.",
  timeouts:
    "Forwarding timeouts and keep-alive intervals are in seconds. Leave blank to use server defaults; keep-alive checks detect an idle connection that has stopped responding.",
  telemetry: "Control how client software names are recorded in server diagnostics. Unmatched names are recorded as unknown.",
  contentTypes:
    "Adjust the file types served through temporary authorized links. Entries extend the built-in rules; denied types take priority and browser-executable types cannot be allowed.",
  save: "Save all changes to request limits, services, forwarding, lock storage, telemetry and content types above, then restart Vorn. Sign-in settings have their own Apply button.",
};

// Edits replace the draft (and a map in it) with a changed copy, so the view follows and the
// status the draft was copied from stays as the server sent it.
function setMember(key, value) {
  if (!state.tuningDraft) return;
  update({ tuningDraft: { ...state.tuningDraft, [key]: value } });
}

function setEntry(map, key, value) {
  if (!state.tuningDraft) return;
  update({ tuningDraft: { ...state.tuningDraft, [map]: { ...state.tuningDraft[map], [key]: value } } });
}

// A number field keeps the text as typed in the draft; the apply reads it (server_logic.js).
const typed = (set) => (event) => set(event.currentTarget.value);

const entries = (map) => (map !== null && typeof map === "object" && !Array.isArray(map) ? Object.entries(map) : []);

function NumberField({ label, value, onText, placeholder, min, max, step, help }) {
  return html`<label class="serverfield">
    ${label}
    <input
      type="number"
      min=${min}
      max=${max}
      step=${step}
      placeholder=${placeholder}
      value=${fieldText(value)}
      onInput=${typed(onText)}
    />
    ${help && html`<span class="fieldhelp">${help}</span>`}
  </label>`;
}

function ListField({ label, name, value, placeholder, help }) {
  return html`<label class="serverfield">
    ${label}
    <textarea
      rows="3"
      spellcheck=${false}
      placeholder=${placeholder}
      value=${value}
      onInput=${(event) => update({ [name]: event.currentTarget.value })}
    ></textarea>
    <span class="fieldhelp">${help}</span>
  </label>`;
}

function Check({ checked, onChange, children }) {
  return html`<label class="servercheck">
    <input type="checkbox" checked=${checked} onChange=${(event) => onChange(event.currentTarget.checked)} />
    <span>${children}</span>
  </label>`;
}

function QuicCard({ draft }) {
  return html`<section class="card">
    <h3>QUIC request limits</h3>
    <p>${TEXTS.quic}</p>
    <p>${TEXTS.stream}</p>
    ${QUIC_LIMITS.map(
      ([key, label]) => html`<${NumberField} key=${key} label=${label} min="1" value=${draft[key]} onText=${(text) => setMember(key, text)} />`,
    )}
  </section>`;
}

function Forwarding({ draft }) {
  if (!hasForwarding(draft)) return html`<p>Forwarding is not configured on this server.</p>`;
  return html`<h4>Requests forwarded to another server</h4>
    <p>${TEXTS.forwarded}</p>
    ${entries(draft.forwarded_rpcs).map(
      ([key, on]) =>
        html`<${Check} key=${key} checked=${on === true} onChange=${(value) => setEntry("forwarded_rpcs", key, value)}>${forwardedRpcLabel(key)}<//>`,
    )}
    <p>${TEXTS.timeouts}</p>
    ${entries(draft.forwarded_timeouts).map(
      ([key, value]) =>
        html`<${NumberField}
          key=${key}
          label=${timeoutLabel(key)}
          min="1"
          max="86400"
          placeholder="Server default"
          value=${value}
          onText=${(text) => setEntry("forwarded_timeouts", key, text)}
        />`,
    )}`;
}

function ServicesCard({ draft, serverLockMode }) {
  return html`<section class="card">
    <h3>Public services</h3>
    <p>${TEXTS.services}</p>
    ${entries(draft.public_services).map(([key, on]) => {
      const { label, help } = serviceLabel(key);
      const set = (value) => setEntry("public_services", key, value);
      return html`<${Check} key=${key} checked=${on === true} onChange=${set}>${label}<span class="fieldhelp">${help}</span><//>`;
    })}
    <${Forwarding} draft=${draft} />
    <label class="serverfield">
      ${"File-lock storage"}
      <${Choice}
        value=${fieldText(draft.lock_store_mode)}
        options=${LOCK_STORE_CHOICES}
        keep=${[serverLockMode]}
        onChoose=${(value) => setMember("lock_store_mode", value)}
      />
      <span class="fieldhelp">Chooses whether the server keeps file-lock records locally.</span>
    </label>
  </section>`;
}

function TelemetryCard({ draft, state }) {
  return html`<section class="card">
    <h3>Client Identification in Telemetry</h3>
    <p>${TEXTS.telemetry}</p>
    <${ListField}
      label="Recognized client-name patterns"
      name="userAgentPatternsText"
      value=${state.userAgentPatternsText}
      placeholder="One pattern per line"
      help="Patterns used to recognize the software name announced by a client connection."
    />
    <${NumberField}
      label="Unknown-client sample rate"
      min="0"
      max="1"
      step="0.01"
      value=${draft.unknown_user_agent_sample_rate}
      onText=${(text) => setMember("unknown_user_agent_sample_rate", text)}
      help="Fraction of unknown-client telemetry to sample: 0 for none, 1 for all, or 0.1 for 10%."
    />
  </section>`;
}

function ContentTypesCard({ state }) {
  return html`<section class="card">
    <h3>Content Types for Signed Download Links</h3>
    <p>${TEXTS.contentTypes}</p>
    <${ListField}
      label="Additional allowed content types"
      name="extraContentTypesText"
      value=${state.extraContentTypesText}
      placeholder="One MIME type per line"
      help="Use MIME type names such as application/octet-stream."
    />
    <${ListField}
      label="Denied content types"
      name="deniedContentTypesText"
      value=${state.deniedContentTypesText}
      placeholder="One MIME type per line"
      help="Types to exclude even if another rule allows them."
    />
  </section>`;
}

// onApply: the apply button's action (the Server tab's).
export function TuningCards({ state, onApply }) {
  const draft = state.tuningDraft;
  return html`<${QuicCard} draft=${draft} />
    <${ServicesCard} draft=${draft} serverLockMode=${state.vornStatus?.tuning?.lock_store_mode} />
    <${TelemetryCard} draft=${draft} state=${state} />
    <${ContentTypesCard} state=${state} />
    <section class="card serversave">
      <h3>Apply Server Behavior Settings</h3>
      <p>${TEXTS.save}</p>
      <button class="primary" disabled=${state.busy} onClick=${() => onApply()}>
        Apply server behavior settings and restart Vorn
      </button>
    </section>`;
}
