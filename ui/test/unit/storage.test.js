import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { LOGIN_KEY, readLogin } from "../../src/storage.js";

const memory = new Map();
globalThis.localStorage = {
  getItem: (k) => (memory.has(k) ? memory.get(k) : null),
  setItem: (k, v) => memory.set(k, String(v)),
};
beforeEach(() => memory.clear());

test("the remembered sign-in takes only non-empty text members", () => {
  const cases = [
    [null, {}],
    ["not json", {}],
    ["[1,2]", {}],
    ['"text"', {}],
    ['{"server":"","user":"a"}', { user: "a" }],
    ['{"server":"https://h:1","user":""}', { server: "https://h:1" }],
    ['{"server":5,"user":"b"}', { user: "b" }],
    ['{"server":"s","user":"u","extra":1}', { server: "s", user: "u" }],
  ];
  for (const [stored, want] of cases) {
    memory.clear();
    if (stored !== null) memory.set(LOGIN_KEY, stored);
    assert.deepEqual(readLogin(), want, `stored ${stored}`);
  }
});

test("a storage that throws reads as empty", () => {
  const saved = globalThis.localStorage;
  globalThis.localStorage = {
    getItem() {
      throw new Error("denied");
    },
  };
  try {
    assert.deepEqual(readLogin(), {});
  } finally {
    globalThis.localStorage = saved;
  }
});
