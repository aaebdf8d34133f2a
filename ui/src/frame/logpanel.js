// The log panel. While it is open, its body shows the newest entry: it scrolls to the end when
// it opens and whenever an entry is added.
import { useLayoutEffect, useRef } from "preact/hooks";
import { html } from "../html.js";
import { update } from "../store.js";
import { classToken } from "../format.js";

export function LogPanel({ state }) {
  const entries = state.logEntries;
  const open = state.logOpen;
  const body = useRef(null);
  useLayoutEffect(() => {
    if (body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [open, entries.length]);
  const anyError = entries.some((entry) => entry.kind === "error");
  return html`<section class=${open ? "logpanel open" : "logpanel"}>
    <button class="loghdr" onClick=${() => update({ logOpen: !open })}>
      ${open ? "▾" : "▸"} Log${entries.length > 0 &&
      html`\u00a0<span class=${anyError ? "logcount err" : "logcount"}>${entries.length}</span>`}
    </button>
    ${open &&
    html`<div class="logbody" ref=${body}>
      ${entries.map((entry) => html`<div class=${`logrow ${classToken(entry.kind)}`}><span class="t">${entry.t}</span> ${entry.msg}</div>`)}
    </div>`}
  </section>`;
}
