import { test } from "node:test";
import assert from "node:assert/strict";
import {
  canAddTrigger,
  cellText,
  depotOptions,
  issuedTokenLabel,
  localDate,
  localDateTime,
  newTriggerRequest,
  orNone,
  readIssuedToken,
  toggleRequest,
  tokenIsActive,
  tokenNameToIssue,
  triggerStateText,
} from "../../src/access_logic.js";

const table = (name, fn, cases) =>
  test(name, () => {
    for (const [input, want] of cases) assert.deepEqual(fn(input), want, `input ${JSON.stringify(input)}`);
  });

table("cell text: none is empty, numbers and booleans are their text, a stray record its JSON", cellText, [
  [null, ""],
  [undefined, ""],
  ["", ""],
  ["<b>x</b>", "<b>x</b>"],
  [0, "0"],
  [false, "false"],
  [{ a: 1 }, '{"a":1}'],
  [["x"], '["x"]'],
]);

test("orNone stands in only for a missing or empty value", () => {
  const cases = [
    [null, "—"],
    [undefined, "—"],
    ["", "—"],
    ["10.0.0.1", "10.0.0.1"],
    [" ", " "],
    [0, "0"],
  ];
  for (const [value, want] of cases) assert.equal(orNone(value, "—"), want, JSON.stringify(value));
});

test("times are whole seconds since the epoch, shown in the given zone; unusable values show —", () => {
  const tokyo = { locale: "en-GB", timeZone: "Asia/Tokyo" };
  const utc = { locale: "en-GB", timeZone: "UTC" };
  const cases = [
    [localDate, 0, utc, "01/01/1970"],
    [localDate, 0, { locale: "en-GB", timeZone: "America/New_York" }, "31/12/1969"],
    [localDate, 1718000000, utc, "10/06/2024"],
    [localDateTime, 0, tokyo, "01/01/1970, 09:00:00"],
    [localDateTime, 1718000000, utc, "10/06/2024, 06:13:20"],
    [localDateTime, 1718000000, tokyo, "10/06/2024, 15:13:20"],
    [localDateTime, -1, utc, "31/12/1969, 23:59:59"],
    [localDateTime, null, utc, "—"],
    [localDateTime, "1718000000", utc, "—"],
    [localDateTime, Number.NaN, utc, "—"],
    [localDateTime, 1e16, utc, "—"],
    [localDate, Infinity, utc, "—"],
  ];
  for (const [fn, seconds, how, want] of cases) assert.equal(fn(seconds, how), want, `${fn.name}(${seconds}, ${how.timeZone})`);
});

test("the token name is trimmed; a blank one issues nothing", () => {
  const cases = [
    ["jenkins", "jenkins"],
    ["  jenkins-builder \t", "jenkins-builder"],
    ["a b", "a b"],
    ["   ", null],
    ["", null],
    [null, null],
  ];
  for (const [text, want] of cases) assert.equal(tokenNameToIssue(text), want, JSON.stringify(text));
});

test("the issued token keeps only its four fields; anything else is no token", () => {
  const reply = { id: "t1", name: "ci", token: "vst_secret", expires_at: 1900000000, extra: "x" };
  assert.deepEqual(readIssuedToken(reply), { id: "t1", name: "ci", token: "vst_secret", expires_at: 1900000000 });
  for (const bad of [null, "vst_secret", [reply], { id: "t1", name: "ci" }, { token: 5 }]) {
    assert.equal(readIssuedToken(bad), null, JSON.stringify(bad));
  }
  assert.equal(issuedTokenLabel({ name: "ci" }), 'New token "ci" — copy now, it won\'t be shown again:');
});

test("only a token that is revoked for certain counts as revoked", () => {
  assert.equal(tokenIsActive({ revoked: true }), false);
  for (const revoked of [false, undefined, null, "true"]) assert.equal(tokenIsActive({ revoked }), true, String(revoked));
});

test("a new trigger: trimmed texts, blank depot and glob as null, always enabled; blank name or action sends nothing", () => {
  const form = (fields) => ({ name: "n", event: "post-submit", depot: "", pathGlob: "", action: "cmd:x", ...fields });
  const cases = [
    [form({}), { name: "n", event: "post-submit", depot: null, pathGlob: null, action: "cmd:x", enabled: true }],
    [
      form({ name: "  validate ", event: "pre-lock", depot: " main ", pathGlob: " Content/** ", action: " cmd:validate.sh " }),
      { name: "validate", event: "pre-lock", depot: "main", pathGlob: "Content/**", action: "cmd:validate.sh", enabled: true },
    ],
    [form({ depot: "   ", pathGlob: "\t" }), { name: "n", event: "post-submit", depot: null, pathGlob: null, action: "cmd:x", enabled: true }],
    [form({ name: "   " }), null],
    [form({ action: " " }), null],
    [form({ name: "", action: "" }), null],
  ];
  for (const [input, want] of cases) assert.deepEqual(newTriggerRequest(input), want, JSON.stringify(input));
  assert.equal(canAddTrigger(" a ", "b"), true);
  assert.equal(canAddTrigger("a", "  "), false);
});

test("switching a trigger sends the opposite of what its row shows", () => {
  const cases = [
    [{ id: "t", enabled: true }, "✓ enabled", { id: "t", enabled: false, successText: "Disabled trigger." }],
    [{ id: "t", enabled: false }, "✗ disabled", { id: "t", enabled: true, successText: "Enabled trigger." }],
    [{ id: "t", enabled: "true" }, "✗ disabled", { id: "t", enabled: true, successText: "Enabled trigger." }],
    [{ id: "t" }, "✗ disabled", { id: "t", enabled: true, successText: "Enabled trigger." }],
  ];
  for (const [trigger, shown, want] of cases) {
    assert.equal(triggerStateText(trigger), shown, JSON.stringify(trigger));
    assert.deepEqual(toggleRequest(trigger), want, JSON.stringify(trigger));
  }
});

test("depot options: all depots, then names in list order; a chosen name that is not listed stays shown", () => {
  const depots = [
    { id: "d1", name: "main" },
    { id: "d2", name: "art" },
    { id: "d3", name: "main" },
    { id: "d4", name: "" },
    { id: "d5", name: 7 },
    null,
  ];
  const base = [
    { value: "", text: "all depots" },
    { value: "main", text: "main" },
    { value: "art", text: "art" },
  ];
  assert.deepEqual(depotOptions(depots, ""), base);
  assert.deepEqual(depotOptions(depots, "art"), base);
  assert.deepEqual(depotOptions(depots, "gone"), [...base, { value: "gone", text: "gone (not listed)" }]);
  assert.deepEqual(depotOptions(null, "gone"), [
    { value: "", text: "all depots" },
    { value: "gone", text: "gone (not listed)" },
  ]);
  assert.deepEqual(depotOptions([], ""), [{ value: "", text: "all depots" }]);
});
