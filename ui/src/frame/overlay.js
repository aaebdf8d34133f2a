// The dialog overlay: a click outside the box closes the dialog, clicks inside stay there.
//
// The keyboard, the same for every dialog: when a dialog opens, focus goes to its first text
// field, else to its closing button, never to a select or check box: some of those apply what
// they show as soon as it changes (the members dialog's sync scope), so an arrow key or a letter
// pressed right after the dialog opened would change the server. Tab and Shift+Tab go round the
// dialog's controls and never reach the page behind; when the dialog goes away, focus goes
// back to the control that opened it. The dialogs have no keyboard shortcuts: Escape does not
// close one and Enter in a field does not save, so only a button press changes anything. A
// dialog's frame marks its primary button with data-dialog="primary" and its closing button with
// data-dialog="close".
import { useLayoutEffect, useRef } from "preact/hooks";
import { html } from "../html.js";
import { update } from "../store.js";
import { DIALOGS } from "../dialogs/index.js";
import { Overlay } from "../dialogs/frame.js";
import { isTabKey, tabbables } from "./keys.js";

// The control last pressed or focused on the page: the one that opened a dialog, also in an
// engine that does not focus a button when it is clicked.
// Whether the keyboard or the mouse was used last: focus that the dialog moves is shown as
// keyboard focus only after a key.
let lastControl = null;
let keyboardLast = false;
if (typeof document !== "undefined") {
  const remember = (event) => {
    const control = event.target?.closest?.("button, a, input, select, textarea, [tabindex]");
    if (control && !control.closest(".overlay")) lastControl = control;
  };
  document.addEventListener("focusin", remember, true);
  document.addEventListener(
    "mousedown",
    (event) => {
      keyboardLast = false;
      remember(event);
    },
    true,
  );
  document.addEventListener("keydown", () => (keyboardLast = true), true);
}
const moveFocus = (element) => element.focus({ focusVisible: keyboardLast });

function opener() {
  if (lastControl?.isConnected) return lastControl;
  const active = document.activeElement;
  return active && active !== document.body && !active.closest(".overlay") ? active : null;
}

// Fields that take typed text, in which no key changes anything but the text.
const TEXT_FIELDS = "input:not([type]), input[type=text], input[type=password], input[type=email], input[type=search], textarea";

function focusFirst(box) {
  const controls = tabbables(box);
  const field = controls.find((element) => element.matches(TEXT_FIELDS) && !element.readOnly);
  const close = controls.find((element) => element.dataset.dialog === "close");
  moveFocus(field ?? close ?? box);
}

function onKey(event, box) {
  if (!box || !isTabKey(event)) return;
  const controls = tabbables(box);
  if (controls.length === 0) {
    event.preventDefault();
    moveFocus(box);
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  const at = document.activeElement;
  const inside = box.contains(at) && at !== box;
  if (!inside || (event.shiftKey ? at === first : at === last)) {
    event.preventDefault();
    moveFocus(event.shiftKey ? last : first);
  }
}

export function DialogOverlay({ state }) {
  const dialog = DIALOGS[state.openDialog];
  const box = useRef(null);
  const close = (event) => {
    if (event.target === event.currentTarget) update({ openDialog: null });
  };

  // For as long as a dialog is open: the keys, and where focus goes back to afterwards.
  useLayoutEffect(() => {
    const from = opener();
    const keys = (event) => onKey(event, box.current);
    document.addEventListener("keydown", keys, true);
    return () => {
      document.removeEventListener("keydown", keys, true);
      if (from?.isConnected && typeof from.focus === "function") moveFocus(from);
    };
  }, []);
  // Each dialog shown, also one that replaces another, starts at its first field.
  useLayoutEffect(() => {
    if (box.current) focusFirst(box.current);
  }, [state.openDialog]);

  const attributes = { ref: box, role: "dialog", "aria-modal": "true", "aria-labelledby": "dialog-title", tabindex: "-1" };
  return html`<${Overlay} onClick=${close} box=${attributes} wide=${dialog?.wide}>${dialog ? html`<${dialog.body} state=${state} />` : null}<//>`;
}
