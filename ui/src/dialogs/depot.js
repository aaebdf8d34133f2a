import { html } from "../html.js";
import { DialogFrame } from "./frame.js";

export const DIALOGS = {
  depot: { body: ({ state }) => html`<${DialogFrame} title="New Depot" busy=${state.busy} />` },
};
