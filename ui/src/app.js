// ConsolePage: the frame of the console and its start-up.
import { useEffect } from "preact/hooks";
import { html } from "./html.js";
import { update, useStore } from "./store.js";
import { invoke } from "./ipc.js";
import { displayVersion } from "./format.js";
import { readLogin } from "./storage.js";
import { checkServer } from "./session.js";
import { checkForUpdate, UpdatePrompt } from "./update.js";
import { TitleBar } from "./frame/titlebar.js";
import { SetupPanel, SignInPanel } from "./frame/signin.js";
import { Toolbar } from "./frame/toolbar.js";
import { LogPanel } from "./frame/logpanel.js";
import { DialogOverlay } from "./frame/overlay.js";
import { TabBody } from "./tabs/index.js";

async function loadVersion() {
  try {
    update({ appVersion: displayVersion(await invoke("plugin:app|version")) });
  } catch {
    // The dashboard shows "—".
  }
}

// The three start-up steps, each started without waiting for the requests of the one before;
// the remembered sign-in is read before the first server check, which uses it.
export function startUp() {
  loadVersion();
  const login = readLogin();
  const patch = {};
  if (login.server !== undefined) patch.serverAddress = login.server;
  if (login.user !== undefined) patch.userEmail = login.user;
  update(patch);
  checkForUpdate();
  checkServer();
}

export function ConsolePage() {
  const state = useStore();
  useEffect(startUp, []);
  return html`<main>
      ${state.pendingUpdate && html`<${UpdatePrompt} state=${state} />`}
      <${TitleBar} state=${state} />
      ${
        state.signedIn
          ? html`<${Toolbar} state=${state} /><${TabBody} state=${state} />`
          : state.needsSetup
            ? html`<${SetupPanel} state=${state} />`
            : html`<${SignInPanel} state=${state} />`
      }
      <${LogPanel} state=${state} />
    </main>
    ${state.openDialog && html`<${DialogOverlay} state=${state} />`}`;
}
