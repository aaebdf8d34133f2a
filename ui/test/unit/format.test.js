import { test } from "node:test";
import assert from "node:assert/strict";
import {
  classToken,
  diskShare,
  displayVersion,
  fingerprintStart,
  formatBytes,
  formatUptime,
  depotLabel,
  groupLabel,
  labelFrom,
  linesToList,
  userLabel,
} from "../../src/format.js";

const table = (name, fn, cases) =>
  test(name, () => {
    for (const [input, want] of cases) assert.deepEqual(fn(input), want, `input ${JSON.stringify(input)}`);
  });

table("displayVersion turns only a release with a two-part build number into dotted form", displayVersion, [
  ["0.10.0-1.8", "0.10.0.1.8"],
  ["12.0.3-10.22", "12.0.3.10.22"],
  ["0.10.0", "0.10.0"],
  ["0.10.0-1", "0.10.0-1"],
  ["0.10.0-1.8.2", "0.10.0-1.8.2"],
  ["0.10.0-beta.1", "0.10.0-beta.1"],
  ["v0.10.0-1.8", "v0.10.0-1.8"],
  ["0.10.0-1.8\n", "0.10.0-1.8\n"],
  ["", ""],
]);

table("formatBytes keeps one decimal and stops at TB", formatBytes, [
  [null, "—"],
  [undefined, "—"],
  [0, "0.0 B"],
  [1023, "1023.0 B"],
  [1024, "1.0 KB"],
  [1536, "1.5 KB"],
  [1024 ** 2 * 5.25, "5.3 MB"],
  [1024 ** 4, "1.0 TB"],
  [1024 ** 5, "1024.0 TB"],
]);

table("formatUptime shows days, hours and minutes but never seconds", formatUptime, [
  [null, "—"],
  [0, "0m"],
  [59, "0m"],
  [3600, "1h 0m"],
  [3599, "59m"],
  [86400, "1d 0h 0m"],
  [86400 + 3600 + 60 + 1, "1d 1h 1m"],
  [2 * 86400 + 5 * 3600 + 7 * 60, "2d 5h 7m"],
]);

test("labels name a loaded entry or fall back to the identifier's first 8 characters", () => {
  const users = [{ id: "0b4f6c1e-1111-2222-3333-444455556666", email: "ann@example.com" }];
  const groups = [{ id: "aa", name: "" }];
  assert.equal(labelFrom(users, "0b4f6c1e-1111-2222-3333-444455556666", "email"), "ann@example.com");
  assert.equal(labelFrom(users, "9c0ffee0-1111-2222-3333-444455556666", "email"), "9c0ffee0");
  assert.equal(labelFrom([], "short", "name"), "short");
  assert.equal(labelFrom(groups, "aa", "name"), "", "an empty name is still the name");
  assert.equal(labelFrom(null, "123456789", "name"), "12345678");
  assert.equal(userLabel(users, "0b4f6c1e-1111-2222-3333-444455556666"), "ann@example.com");
  assert.equal(groupLabel(groups, "0b4f6c1e-1111-2222-3333-444455556666"), "0b4f6c1e", "a user's id is not a group's");
  assert.equal(depotLabel([{ id: "d1", name: "art" }], "d1"), "art");
});

table("line lists drop blank lines and surrounding blanks, Windows line ends included", linesToList, [
  ["", []],
  ["a", ["a"]],
  [" https://a/ \r\n\r\n  https://b \n\n", ["https://a/", "https://b"]],
  ["\n \t \n", []],
]);

test("disk share: width to one decimal, whole per cent, hot only above 90 per cent, none for a zero total", () => {
  assert.deepEqual(diskShare({ total: 100, used: 91 }), { width: "91.0%", percent: 91, hot: true });
  assert.deepEqual(diskShare({ total: 100, used: 90 }), { width: "90.0%", percent: 90, hot: false });
  assert.deepEqual(diskShare({ total: 3, used: 1 }), { width: "33.3%", percent: 33, hot: false });
  assert.equal(diskShare({ total: 0, used: 0 }), null);
  assert.equal(diskShare({ total: null, used: 5 }), null);
});

table("the TLS row shows the first six byte pairs", fingerprintStart, [
  ["AB:CD:EF:01:23:45:67:89", "AB:CD:EF:01:23:45…"],
  ["", "(none)…"],
  [null, "(none)…"],
]);

table("class tokens from server text keep only safe characters", classToken, [
  ["read", "read"],
  ["no access", "noaccess"],
  ['x" onclick=', "xonclick"],
  [null, ""],
]);
