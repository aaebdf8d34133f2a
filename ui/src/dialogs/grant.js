import { html } from "../html.js";
import { DialogFrame } from "./frame.js";

export const DIALOGS = {
  grant: { body: ({ state }) => html`<${DialogFrame} title="Grant Permission" busy=${state.busy} />` },
};
