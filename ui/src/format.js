// Pure text helpers of the console page. Nothing here touches the document or the page state,
// so every one of them runs under plain Node as well.

const RELEASE_WITH_BUILD = /^\d+\.\d+\.\d+-\d+\.\d+$/;

// "0.10.0-1.8" is shown as 0.10.0.1.8; any other text is shown as it is.
export function displayVersion(text) {
  const s = String(text ?? "");
  return RELEASE_WITH_BUILD.test(s) ? s.replace("-", ".") : s;
}

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"];

// A byte count with one decimal and the largest unit that keeps it at 1024 or more (TB is the
// last unit); none gives "—".
export function formatBytes(count) {
  if (count === null || count === undefined) return "—";
  let value = Number(count);
  if (!Number.isFinite(value)) return "—";
  let step = 0;
  while (value >= 1024 && step < BYTE_UNITS.length - 1) {
    value /= 1024;
    step += 1;
  }
  return `${value.toFixed(1)} ${BYTE_UNITS[step]}`;
}

// Whole days, hours and minutes ("2d 5h 7m", "5h 7m", "7m"); seconds are not shown.
export function formatUptime(seconds) {
  if (seconds === null || seconds === undefined) return "—";
  const s = Number(seconds);
  if (!Number.isFinite(s)) return "—";
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (days !== 0) return `${days}d ${hours}h ${minutes}m`;
  if (hours !== 0) return `${hours}h ${minutes}m`;
  return `${minutes}m`;
}

// The field of the entry of `list` whose `id` is `id`, else the identifier's first 8 characters.
export function labelFrom(list, id, field) {
  const found = Array.isArray(list) ? list.find((entry) => entry && entry.id === id) : undefined;
  if (found && found[field] !== undefined && found[field] !== null) return String(found[field]);
  return String(id ?? "").slice(0, 8);
}

// An identifier as the loaded user's e-mail address, or the loaded group's or depot's name;
// else its first 8 characters. Nothing is fetched.
export const userLabel = (users, id) => labelFrom(users, id, "email");
export const groupLabel = (groups, id) => labelFrom(groups, id, "name");
export const depotLabel = (depots, id) => labelFrom(depots, id, "name");

// A text of several lines as a list: split at "\n" or "\r\n", each piece trimmed, empty pieces
// dropped. The other way, a list is joined with "\n".
export function linesToList(text) {
  return String(text ?? "")
    .split(/\r?\n/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

export function listToLines(list) {
  return Array.isArray(list) ? list.join("\n") : "";
}

// The disk card's figures: the fill's width (one decimal), the whole per cent and whether the
// disk is nearly full. A total of 0 (or an unreadable one) has no share at all.
export function diskShare(disk) {
  const total = Number(disk?.total);
  const used = Number(disk?.used);
  if (!Number.isFinite(total) || !Number.isFinite(used) || total <= 0) return null;
  const ratio = used / total;
  return { width: `${(ratio * 100).toFixed(1)}%`, percent: Math.round(ratio * 100), hot: ratio > 0.9 };
}

// The TLS row of the dashboard: the fingerprint's first six byte pairs, or "(none)".
export function fingerprintStart(fingerprint) {
  return `${fingerprint ? String(fingerprint).slice(0, 17) : "(none)"}…`;
}

// A class name made from server text: only letters, digits, "-" and "_" survive, so a blank or
// any other character can never break `classList` or reach the style sheet as a selector.
export function classToken(text) {
  return String(text ?? "").replace(/[^A-Za-z0-9_-]/g, "");
}
