// The options of a selector. A selector never hides the value it holds: when the current value
// is not among the options (a user, group or depot deleted since, a setting the page does not
// know), it stays selectable as an option of its own, so what is sent is always what is shown.
// Pure: runs under plain Node as well.

// The text of a kept value the caller has no name for: the value itself.
const asItself = (value) => (value === "" ? "(empty)" : value);

// options: [{ value, text }], the empty choice (a placeholder, value "") included where the
// selector has one. held: the value the selector holds, or a list of values it keeps offering
// (the current one and the server's own, so that a value the page has no name for can be
// chosen again after another one). Each held value (as text) that no option shows is added
// after them, once, labelled missingText(value); none (null or undefined) is no value.
export function keepCurrent(options, held, missingText = asItself) {
  let shown = options;
  for (const value of Array.isArray(held) ? held : [held]) {
    if (value === null || value === undefined) continue;
    const text = String(value);
    if (shown.some((option) => option.value === text)) continue;
    shown = [...shown, { value: text, text: missingText(text) }];
  }
  return shown;
}

// Options whose value and text are the same words.
export const plainOptions = (values) => values.map((value) => ({ value, text: value }));

// Options from records: value = record[valueField], text = record[textField].
export const recordOptions = (records, textField, valueField = "id") =>
  records.map((record) => ({ value: String(record?.[valueField] ?? ""), text: String(record?.[textField] ?? "") }));
