import { html } from "../html.js";
import { update } from "../store.js";
import { refreshAll } from "../refresh.js";
import { signOut } from "../session.js";
import { TABS } from "../tabs/index.js";

function pressTab(tab) {
  update({ currentTab: tab.key });
  // Some tabs load their rows on every press of their button, also when already shown.
  if (tab.onPress) tab.onPress();
}

export function Toolbar({ state }) {
  const pending = state.registrations.length;
  return html`<div class="toolbar">
    <div class="tabs">
      ${TABS.map(
        (tab) => html`<button class=${tab.key === state.currentTab ? "active" : ""} onClick=${() => pressTab(tab)}>
          ${tab.text}${tab.key === "access" && pending > 0 && html`<span class="badge">${pending}</span>`}
        </button>`,
      )}
    </div>
    <div class="spacer"></div>
    <button class="ghost" disabled=${state.busy} onClick=${() => refreshAll()}>Refresh</button>
    <button class="ghost" onClick=${() => signOut()}>Sign out</button>
  </div>`;
}
