// The Access tab: pending self-registrations (approve, or deny, which makes the server block
// the address the sign-up came from) and the blocked addresses. Both lists come from the
// reload of the main lists; the tab loads nothing by itself.
import { html } from "../html.js";
import { invokeAs, sessionContext } from "../context.js";
import { refreshAll } from "../refresh.js";
import { runAction } from "../actions.js";
import { DataTable } from "./table.js";
import { blockedLabel, cellText, orNone, pendingLabel } from "../access_logic.js";

function change(command, args, successText) {
  const context = sessionContext();
  return runAction(() => invokeAs(context, command, args), successText);
}

export const approveRegistration = (id) => change("approve_registration", { id }, "Approved — user can now sign in.");
export const denyRegistration = (id) => change("deny_registration", { id }, "Denied — IP blocked.");
export const unblockAddress = (ip) => change("remove_denied_ip", { ip }, "Un-blocked IP.");

function RegistrationRow({ registration, busy }) {
  return html`<td>${cellText(registration.email)}</td>
    <td>${cellText(registration.display_name)}</td>
    <td class="mono small">${orNone(registration.created_ip, "—")}</td>
    <td class="rowbtn ar">
      <button class="approve" disabled=${busy} onClick=${() => approveRegistration(registration.id)}>✓ Approve</button>
      <button class="danger" disabled=${busy} onClick=${() => denyRegistration(registration.id)}>✕ Deny</button>
    </td>`;
}

function BlockedRow({ denied, busy }) {
  return html`<td class="mono small">${cellText(denied.ip)}</td>
    <td class="muted">${cellText(denied.reason)}</td>
    <td class="rowbtn ar">
      <button disabled=${busy} onClick=${() => unblockAddress(denied.ip)}>Un-block</button>
    </td>`;
}

export function AccessTab({ state }) {
  const { busy, registrations, deniedIps } = state;
  return html`<div class="pane full">
    <div class="tablewrap">
      <div class="panehdr">
        <span class="hdrlabel">${pendingLabel(registrations)}</span>
        <button class="new" onClick=${() => refreshAll()}>Refresh</button>
      </div>
      <${DataTable}
        className="registrations"
        headers=${["Email", "Name", "From IP", { text: "Decision", className: "ar" }]}
        rows=${registrations}
        rowKey=${(r, i) => `${i}:${cellText(r?.id)}`}
        row=${(r) => html`<${RegistrationRow} registration=${r ?? {}} busy=${busy} />`}
        empty="No pending sign-ups."
      />
      <div class="panehdr blockedhdr">
        <span class="hdrlabel">${blockedLabel(deniedIps)}</span>
      </div>
      <${DataTable}
        className="deniedips"
        headers=${["IP", "Reason", { text: "", className: "ar" }]}
        rows=${deniedIps}
        rowKey=${(d, i) => `${i}:${cellText(d?.ip)}`}
        row=${(d) => html`<${BlockedRow} denied=${d ?? {}} busy=${busy} />`}
        empty="No blocked IPs."
      />
    </div>
  </div>`;
}
