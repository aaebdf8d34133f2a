import { render } from "preact";
import { html } from "./html.js";
import { ConsolePage } from "./app.js";
import "../styles.css";

render(html`<${ConsolePage} />`, document.getElementById("app"));
