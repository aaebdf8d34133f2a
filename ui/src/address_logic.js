// A server address may carry a user part (`https://user:password@host`). The address goes to
// the commands exactly as typed, but its user part is never shown, logged or stored: shown, it
// reads `***@` as in the client's own error texts; stored, it is left out. Pure: runs under Node.

// Where the address's user part is: [start, at] with `at` the index of the "@" that ends it, or
// null. The authority begins after the first "://" and ends before the first "/", "?" or "#";
// its last "@" ends the user part.
function userPart(address) {
  const authority = address.indexOf("://");
  if (authority < 0) return null;
  const start = authority + 3;
  let end = address.length;
  for (const mark of ["/", "?", "#"]) {
    const found = address.indexOf(mark, start);
    if (found >= 0 && found < end) end = found;
  }
  const at = address.lastIndexOf("@", end);
  return at < start ? null : [start, at];
}

// The address as the page shows and logs it: "https://***@host".
export function shownAddress(address) {
  const text = String(address);
  const part = userPart(text);
  return part ? `${text.slice(0, part[0])}***${text.slice(part[1])}` : text;
}

// The address as the page stores it (the remembered sign-in, the key of a remembered
// fingerprint): "https://host". The certificate belongs to the host, which the user part does
// not change, so every user part of one address shares the address's fingerprint.
export function storedAddress(address) {
  const text = String(address);
  const part = userPart(text);
  return part ? text.slice(0, part[0]) + text.slice(part[1] + 1) : text;
}
