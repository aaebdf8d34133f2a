// The self-update prompt: once per start the shell's updater is asked for a newer version; the
// administrator installs it now, is reminded at the next start, or skips that version for good.
//
// The updater's contract: `plugin:updater|check` answers null or an offer {available, version,
// rid, …}, where `rid` is the handle of that offer; `plugin:updater|download_and_install` takes
// {rid, channel} and settles once the new version has been downloaded, its signature checked
// and the program replaced; then `plugin:process|restart` starts the new version. `channel`
// names a progress channel of this page's; the updater reports to it, and nothing here listens.
import { html } from "./html.js";
import { errorText, invoke } from "./ipc.js";
import { logMessage } from "./log.js";
import { defineState, state, update } from "./store.js";
import { displayVersion } from "./format.js";
import { readItem, UPDATE_SKIP_KEY, writeItem } from "./storage.js";
import { DialogFrame, Overlay } from "./dialogs/frame.js";

// The offer shown, or null; and whether it is being installed.
defineState({ pendingUpdate: null, installing: false });

export async function checkForUpdate() {
  let offer;
  try {
    offer = await invoke("plugin:updater|check");
  } catch {
    return;
  }
  if (!offer || typeof offer !== "object" || offer.available !== true || typeof offer.version !== "string") return;
  if (readItem(UPDATE_SKIP_KEY) === offer.version) return;
  update({ pendingUpdate: offer });
  logMessage(`Update available: v${displayVersion(offer.version)}.`);
}

export function skipUpdate() {
  if (state.pendingUpdate) writeItem(UPDATE_SKIP_KEY, state.pendingUpdate.version);
  update({ pendingUpdate: null });
}

export function remindLater() {
  update({ pendingUpdate: null });
}

let lastChannel = 0;
const newChannel = () => ++lastChannel;

export async function installUpdate() {
  const offer = state.pendingUpdate;
  if (!offer) return;
  update({ installing: true });
  try {
    await invoke("plugin:updater|download_and_install", { rid: offer.rid, channel: newChannel() });
    await invoke("plugin:process|restart");
  } catch (failure) {
    logMessage(`Update failed: ${errorText(failure)}`, "error");
    update({ installing: false });
  }
}

export function UpdatePrompt({ state }) {
  const offer = state.pendingUpdate;
  const busy = state.installing;
  const foot = html`<button class="primary" disabled=${busy} onClick=${installUpdate}>${busy ? "Installing…" : "Install Now"}</button>
    <button disabled=${busy} onClick=${remindLater}>Remind Me Later</button>
    <button class="ghost" disabled=${busy} onClick=${skipUpdate}>Don't Remind Me Again</button>`;
  // Above everything positioned later in the page (sticky table headers, the dialog overlay):
  // clicks outside the box reach nothing.
  return html`<${Overlay} className="updateprompt">
    <${DialogFrame} title="Update available" titleId=${null} foot=${foot}>
      <div class="promptbody">
        <p>Corvandel Admin <b>v${displayVersion(offer.version)}</b> is available.</p>
        ${busy && html`<p class="muted small">Downloading & installing…</p>`}
      </div>
    <//>
  <//>`;
}
