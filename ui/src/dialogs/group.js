import { html } from "../html.js";
import { DialogFrame } from "./frame.js";

export const DIALOGS = {
  group: { body: ({ state }) => html`<${DialogFrame} title="New Group" busy=${state.busy} />` },
  members: { body: ({ state }) => html`<${DialogFrame} title="Members" busy=${state.busy} />` },
};
