// The two signed-out panels: the notice for a server without an administrator, and sign-in.
import { html } from "../html.js";
import { update } from "../store.js";
import { checkServer, setServerAddress, signIn } from "../session.js";

// The Server field of either panel. Enter signs in only in the sign-in panel, whose other two
// fields it would send.
function ServerField({ state, submits = false }) {
  return html`<input
    id="server"
    type="text"
    spellcheck=${false}
    autocomplete="off"
    value=${state.serverAddress}
    onInput=${(e) => setServerAddress(e.currentTarget.value)}
    onBlur=${() => checkServer()}
    onKeyDown=${submits ? submitOnEnter : undefined}
  />`;
}

function submitOnEnter(event) {
  if (event.key === "Enter" && !event.isComposing) {
    event.preventDefault();
    signIn();
  }
}

export function SetupPanel({ state }) {
  return html`<section class="panel login">
    <p class="setupnote">⚠ This server has no administrator yet.</p>
    <p class="setuphelp">
      For security, the first admin is created on the server at install time — never from a client. Once it's
      configured, sign in below.
    </p>
    <div class="grid">
      <label for="server">Server:</label>
      <${ServerField} state=${state} />
    </div>
    <div class="actions">
      <button disabled=${state.busy} onClick=${() => checkServer()}>Re-check</button>
    </div>
  </section>`;
}

export function SignInPanel({ state }) {
  const canSubmit = !state.busy && state.serverAddress !== "" && state.userEmail !== "";
  return html`<section class="panel login">
    <div class="grid">
      <label for="server">Server:</label>
      <${ServerField} state=${state} submits=${true} />
      <label for="user">User:</label>
      <input
        id="user"
        type="text"
        spellcheck=${false}
        autocomplete="username"
        value=${state.userEmail}
        onInput=${(e) => update({ userEmail: e.currentTarget.value })}
        onKeyDown=${submitOnEnter}
      />
      <label for="password">Password:</label>
      <input
        id="password"
        type="password"
        autocomplete="current-password"
        value=${state.passwordInput}
        onInput=${(e) => update({ passwordInput: e.currentTarget.value })}
        onKeyDown=${submitOnEnter}
      />
    </div>
    <div class="actions">
      <button class="primary" disabled=${!canSubmit} onClick=${() => signIn()}>${state.busy ? "…" : "Sign in"}</button>
    </div>
  </section>`;
}
