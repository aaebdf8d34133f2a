// The web view's standard boxes. A view that cannot show one counts as a refusal.
export function askConfirm(text) {
  try {
    return window.confirm(text) === true;
  } catch {
    return false;
  }
}

// The answer text, or null when the administrator cancels.
export function askInput(text, defaultAnswer = "") {
  try {
    const answer = window.prompt(text, defaultAnswer);
    return typeof answer === "string" ? answer : null;
  } catch {
    return null;
  }
}

export function showAlert(text) {
  try {
    window.alert(text);
  } catch {
    // Nothing to show it in.
  }
}
