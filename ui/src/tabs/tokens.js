// The CI Tokens tab: long-lived service tokens for build machines. A new token's text is shown
// once, in the token box; it lives only in `issuedToken`, which the next issue replaces and
// signing out drops. It is never logged or stored.
import { html } from "../html.js";
import { CopyBox } from "../widgets.js";
import { defineState, state, update } from "../store.js";
import { CommandError } from "../ipc.js";
import { invokeAs, isCurrent, sessionContext } from "../context.js";
import { changeThenLoad, confirmThen, runAction } from "../actions.js";
import { DataTable } from "./table.js";
import { quietListLoad } from "../tab_lists.js";
import { enterRuns } from "../frame/keys.js";
import { REVOKE_QUESTION, cellText, issuedTokenLabel, localDate, readIssuedToken, tokenIsActive, tokenNameToIssue } from "../access_logic.js";

defineState({ tokenName: "" });
defineState({ issuedToken: null }, "session");
defineState({ serviceTokens: [] }, "server");

export const loadServiceTokens = quietListLoad("list_service_tokens", "serviceTokens", "service tokens");

export function issueServiceToken() {
  const name = tokenNameToIssue(state.tokenName);
  if (name === null) return undefined;
  const context = sessionContext();
  return runAction(async () => {
    const issued = readIssuedToken(await invokeAs(context, "issue_service_token", { name }));
    if (!issued) throw new CommandError("unexpected reply: expected the issued token");
    if (!isCurrent(context)) return;
    update({ issuedToken: issued, tokenName: "" });
    await loadServiceTokens(context);
  }, "Issued service token.");
}

export function confirmRevokeServiceToken(id) {
  return confirmThen(REVOKE_QUESTION, changeThenLoad(loadServiceTokens, "revoke_service_token", { id }), "Revoked token.");
}

// "Issue token" (and Enter in the name field) is there while nothing runs and a name is typed.
const canIssue = (state) => !state.busy && state.tokenName !== "";

// Started by every press of the tab button.
export function onPress() {
  loadServiceTokens();
}

const INTRO = "Long-lived vornserver tokens for Jenkins / build machines. The token is shown once on creation — copy it then.";

function TokenBox({ issued }) {
  return html`<${CopyBox} label=${issuedTokenLabel(issued)} text=${issued.token} />`;
}

function TokenRow({ row, busy }) {
  const active = tokenIsActive(row);
  return html`<td>${cellText(row.name)}</td>
    <td class="muted small">${cellText(row.created_by)}</td>
    <td class="small">${localDate(row.expires_at)}</td>
    <td>${active ? html`<span class="tokenactive">active</span>` : html`<span class="muted">revoked</span>`}</td>
    <td class="rowbtn ar">
      ${active && html`<button disabled=${busy} onClick=${() => confirmRevokeServiceToken(row.id)}>Revoke</button>`}
    </td>`;
}

export function TokensTab({ state }) {
  const { busy, tokenName, issuedToken } = state;
  return html`<section>
    <div class="panehdr"><span class="hdrlabel">CI / Build-machine service tokens</span></div>
    <p class="muted">${INTRO}</p>
    <div class="tokenform">
      <input
        type="text"
        spellcheck=${false}
        autocomplete="off"
        placeholder="token name (e.g. jenkins-builder)"
        value=${tokenName}
        onInput=${(e) => update({ tokenName: e.currentTarget.value })}
        onKeyDown=${enterRuns(() => canIssue(state), issueServiceToken)}
      />
      <button class="primary" disabled=${!canIssue(state)} onClick=${() => issueServiceToken()}>Issue token</button>
    </div>
    ${issuedToken && html`<${TokenBox} issued=${issuedToken} />`}
    <${DataTable}
      headers=${["Name", "Created by", "Expires", "Status", { text: "", className: "ar" }]}
      rows=${state.serviceTokens}
      rowKey=${(row, i) => `${i}:${cellText(row?.id)}`}
      row=${(row) => html`<${TokenRow} row=${row ?? {}} busy=${busy} />`}
      empty="No service tokens issued yet."
    />
  </section>`;
}
