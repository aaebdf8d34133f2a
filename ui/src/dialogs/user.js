import { html } from "../html.js";
import { DialogFrame } from "./frame.js";

export const DIALOGS = {
  user: { body: ({ state }) => html`<${DialogFrame} title="New User" busy=${state.busy} />` },
  edit: { body: ({ state }) => html`<${DialogFrame} title="Edit User" busy=${state.busy} />` },
};
