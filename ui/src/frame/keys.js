// Keyboard helpers that the dialogs and the inline forms share.

// Input types that hold one line of text: Enter in one of them runs its form's main button.
const SINGLE_LINE = new Set(["text", "password", "email", "number", "search", "tel", "url"]);

export const isSingleLineField = (element) =>
  element?.tagName === "INPUT" && SINGLE_LINE.has(element.type) && !element.readOnly && !element.disabled;

// A key press with no Ctrl, Alt or Meta held and no input method composing.
export const plainKey = (event, key) =>
  event.key === key && !event.isComposing && event.keyCode !== 229 && !event.ctrlKey && !event.altKey && !event.metaKey;

// Tab, with or without Shift. WebKitGTK reports Shift+Tab (GTK's ISO_Left_Tab) with the key
// "Unidentified" and the code "Tab".
export const isTabKey = (event) =>
  (event.key === "Tab" || event.code === "Tab" || event.keyCode === 9) && !event.ctrlKey && !event.altKey && !event.metaKey;

// An onKeyDown handler for a single-line field: Enter runs `run` when `enabled()` says so at
// the moment of the key press.
export const enterRuns = (enabled, run) => (event) => {
  if (plainKey(event, "Enter") && isSingleLineField(event.currentTarget) && enabled()) {
    event.preventDefault();
    run();
  }
};

// The controls inside `root` that Tab reaches, in document order.
const TABBABLE = "button, input, select, textarea, a[href], [tabindex]";
export function tabbables(root) {
  if (!root) return [];
  return [...root.querySelectorAll(TABBABLE)].filter(
    (element) =>
      !element.disabled &&
      element.tabIndex >= 0 &&
      !(element.tagName === "INPUT" && element.type === "hidden") &&
      element.getClientRects().length > 0,
  );
}
