// htm bound to Preact: templates build elements; text is always inserted as text.
import { h } from "preact";
import htm from "htm";

export const html = htm.bind(h);
