// The options of a selector. A selector never hides the value it holds: when the current value
// is not among the options (a user, group or depot deleted since, a setting the page does not
// know), it stays selectable as an option of its own, so what is sent is always what is shown.
// Pure: runs under plain Node as well.

// options: [{ value, text }]. current: the held value; "" (or none) is the empty choice.
// missingText(value): the text of the kept option.
export function keepCurrent(options, current, missingText = (value) => String(value)) {
  if (current === "" || current === null || current === undefined) return options;
  if (options.some((option) => option.value === current)) return options;
  return [...options, { value: current, text: missingText(current) }];
}

// Options whose value and text are the same words.
export const plainOptions = (values) => values.map((value) => ({ value, text: value }));

// Options from records: value = record[valueField], text = record[textField].
export const recordOptions = (records, textField, valueField = "id") =>
  records.map((record) => ({ value: String(record?.[valueField] ?? ""), text: String(record?.[textField] ?? "") }));
