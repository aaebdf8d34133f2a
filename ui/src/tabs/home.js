// The dashboard: where the console is connected, versions, uptime, the pinned certificate,
// the counts of the four main lists, shortcuts and the server's disk. It fetches nothing.
import { html } from "../html.js";
import { update } from "../store.js";
import { diskShare, fingerprintStart, formatBytes, formatUptime } from "../format.js";
import { shownAddress } from "../address_logic.js";

const Row = ({ label, value, valueClass }) => html`<div class="kv"><span>${label}</span><b class=${valueClass}>${value}</b></div>`;

function vornServerText(status) {
  if (!status) return "— · Unknown";
  return `${status.version ? status.version : "—"} · ${status.online ? "Online" : "Offline"}`;
}

function DiskCard({ disk }) {
  const hasFigures = disk && typeof disk === "object";
  const share = hasFigures ? diskShare(disk) : null;
  return html`<section class="card wide">
    <h3>Disk Space — ${(hasFigures && disk.mount) || "server"}</h3>
    ${
      !hasFigures
        ? html`<div class="muted">(loading…)</div>`
        : html`${share && html`<div class="bar"><div class=${share.hot ? "barfill hot" : "barfill"} style=${{ width: share.width }}></div></div>`}
          <div class="diskrow">
            <span>Used <b>${formatBytes(disk.used)}</b>${share && ` (${share.percent}%)`}</span>
            <span>Free <b>${formatBytes(disk.free)}</b></span>
            <span>Total <b>${formatBytes(disk.total)}</b></span>
          </div>`
    }
  </section>`;
}

export function HomeTab({ state }) {
  const info = state.serverInfo;
  const open = (dialog) => () => update({ openDialog: dialog });
  return html`<div class="homegrid">
    <section class="card">
      <h3>Server Info</h3>
      <${Row} label="Server" value=${shownAddress(state.serverAddress)} valueClass="mono small" />
      <${Row} label="Admin app" value=${state.appVersion ? `v${state.appVersion}` : "—"} />
      <${Row} label="Host" value=${info?.hostname || "—"} />
      <${Row} label="Control API" value=${info?.version || "—"} />
      <${Row} label="Vorn server" value=${vornServerText(state.vornStatus)} />
      <${Row} label="Uptime" value=${formatUptime(info?.uptime_secs)} />
      <${Row} label="TLS" value=${fingerprintStart(state.pinnedFingerprint)} valueClass="mono small" />
    </section>
    <section class="card">
      <h3>Usage</h3>
      <${Row} label="Users" value=${state.users.length} />
      <${Row} label="Groups" value=${state.groups.length} />
      <${Row} label="Depots" value=${state.depots.length} />
      <${Row} label="Permissions" value=${state.permissions.length} />
    </section>
    <section class="card">
      <h3>Account Management</h3>
      <button class="link" onClick=${open("user")}>＋ Create new user</button>
      <button class="link" onClick=${open("group")}>＋ Create new group</button>
      <button class="link" onClick=${open("depot")}>＋ Create new depot</button>
      <button class="link" onClick=${() => update({ currentTab: "permissions", openDialog: "grant" })}>🔑 Grant permission</button>
    </section>
    <${DiskCard} disk=${info?.disk} />
  </div>`;
}
