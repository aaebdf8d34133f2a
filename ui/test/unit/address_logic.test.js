import { test } from "node:test";
import assert from "node:assert/strict";
import { shownAddress, storedAddress } from "../../src/address_logic.js";
import { FINGERPRINT_PREFIX, LOGIN_KEY, fingerprintKey, writeLogin } from "../../src/storage.js";

// address, as shown and logged (the client's error texts mask it the same way), as stored.
const CASES = [
  ["https://user:pass@vorn.example:8443", "https://***@vorn.example:8443", "https://vorn.example:8443"],
  ["https://user@vorn.example", "https://***@vorn.example", "https://vorn.example"],
  ["https://@vorn.example/", "https://***@vorn.example/", "https://vorn.example/"],
  // The last "@" of the authority ends the user part; one after the authority is no user part.
  ["https://a@b:c@vorn.example/x", "https://***@vorn.example/x", "https://vorn.example/x"],
  ["https://u:p@vorn.example/path@x?q=@#@", "https://***@vorn.example/path@x?q=@#@", "https://vorn.example/path@x?q=@#@"],
  ["https://vorn.example/a@b", "https://vorn.example/a@b", "https://vorn.example/a@b"],
  ["https://vorn.example?next=a@b", "https://vorn.example?next=a@b", "https://vorn.example?next=a@b"],
  ["https://vorn.example#a@b", "https://vorn.example#a@b", "https://vorn.example#a@b"],
  ["http://u:p@10.0.0.1:80", "http://***@10.0.0.1:80", "http://10.0.0.1:80"],
  // Without "://" there is no authority, so nothing is taken for a user part.
  ["user:pass@vorn.example", "user:pass@vorn.example", "user:pass@vorn.example"],
  ["https://vorn.example:8443", "https://vorn.example:8443", "https://vorn.example:8443"],
  ["", "", ""],
];

test("a user part is shown as ***@ and stored not at all; everything else is kept to the character", () => {
  for (const [address, shown, stored] of CASES) {
    assert.equal(shownAddress(address), shown, address);
    assert.equal(storedAddress(address), stored, address);
  }
});

test("the stored keys: the fingerprint's key and the remembered sign-in leave the user part out", () => {
  const memory = new Map();
  globalThis.localStorage = { getItem: (k) => memory.get(k) ?? null, setItem: (k, v) => memory.set(k, String(v)) };
  try {
    assert.equal(fingerprintKey("https://u:secret@h:1"), `${FINGERPRINT_PREFIX}https://h:1`);
    assert.equal(fingerprintKey("https://h:1/"), `${FINGERPRINT_PREFIX}https://h:1/`, "a trailing / is still another key");
    writeLogin("https://u:secret@h:1", "admin@example.com");
    assert.equal(memory.get(LOGIN_KEY), '{"server":"https://h:1","user":"admin@example.com"}');
  } finally {
    delete globalThis.localStorage;
  }
});
