import { html } from "../html.js";
import { update } from "../store.js";
import { classToken } from "../format.js";

export function LogPanel({ state }) {
  const entries = state.logEntries;
  const open = state.logOpen;
  const anyError = entries.some((entry) => entry.kind === "error");
  return html`<section class=${open ? "logpanel open" : "logpanel"}>
    <button class="loghdr" onClick=${() => update({ logOpen: !open })}>
      ${open ? "▾" : "▸"} Log${entries.length > 0 && html`\u00a0<span class=${anyError ? "logcount err" : "logcount"}>${entries.length}</span>`}
    </button>
    ${
      open &&
      html`<div class="logbody">
      ${entries.map((entry) => html`<div class=${`logrow ${classToken(entry.kind)}`}><span class="t">${entry.t}</span> ${entry.msg}</div>`)}
    </div>`
    }
  </section>`;
}
