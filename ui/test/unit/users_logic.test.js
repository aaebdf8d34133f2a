import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { webcrypto } from "node:crypto";
import {
  TEMP_PASSWORD_ALPHABET,
  USER_CONFIRMATIONS,
  canGrant,
  filterList,
  filterUsers,
  generateTempPassword,
  grantArgs,
  grantSuccessText,
  groupMatchesFilter,
  levelCell,
  pathScopeText,
  readTicketLifetime,
  scopeOf,
  tempPasswordFrom,
  ticketPromptText,
  userMatchesFilter,
  usersToAdd,
} from "../../src/users_logic.js";
import { keepCurrent, recordOptions } from "../../src/choices.js";
import { PLAIN_ROWS, rowWindow } from "../../src/tabs/scrolltable.js";

const mj = { email: "tim@example.com", display_name: "Jo Doe" };
const lower = { email: "ann@example.com", display_name: "ann smith" };
const noName = { email: "bob@example.com", display_name: "" };

describe("filters", () => {
  test("users match on e-mail, one space, display name, in lower case and untrimmed", () => {
    const cases = [
      ["", mj, true],
      ["m j", mj, true], // the e-mail ends in m, the name begins with J
      ["M J", mj, true],
      [" ", noName, true], // the joining space is always there
      ["  ", mj, false],
      ["ANN SMITH", lower, true],
      ["jo doe", mj, true],
      ["example.com jo", mj, true],
      [" jo", mj, true],
      ["doe ", mj, false],
      ["xyz", mj, false],
      ["bob@example.com ", noName, true],
      ["bob@example.com  ", noName, false],
    ];
    for (const [filter, user, want] of cases) assert.equal(userMatchesFilter(user, filter), want, JSON.stringify([filter, user]));
  });

  test("groups match on the name only, in lower case and untrimmed", () => {
    const cases = [
      ["", { name: "devs" }, true],
      [" ", { name: "devs" }, false],
      [" ", { name: "art team" }, true],
      ["DEV", { name: "devs" }, true],
      ["devs", { name: "DEVS" }, true],
      ["33", { id: "33333333", name: "devs" }, false],
      ["x", {}, false],
    ];
    for (const [filter, group, want] of cases) assert.equal(groupMatchesFilter(group, filter), want, JSON.stringify([filter, group]));
  });

  test("a record's text is read again when the record is replaced", () => {
    const first = { email: "old@x", display_name: "" };
    assert.equal(userMatchesFilter(first, "old"), true);
    const second = { ...first, email: "new@x" };
    assert.equal(userMatchesFilter(second, "old"), false);
    assert.equal(userMatchesFilter(null, " "), true);
  });

  test("filtering never touches the list and keeps its order", () => {
    const users = [mj, lower, noName];
    const frozen = Object.freeze([...users]);
    assert.equal(filterList(frozen, "", userMatchesFilter), frozen);
    assert.deepEqual(filterList(frozen, "example.com", userMatchesFilter), users);
    assert.deepEqual(filterList(frozen, "b", userMatchesFilter), [noName]);
  });
});

describe("the users filter over a list", () => {
  test("it passes the users that the match rule passes, in order, and keeps the list when empty", () => {
    const users = Object.freeze([mj, lower, noName, null, { email: "JO@X" }]);
    for (const filter of ["", "m j", "M J", " ", "  ", "ann smith", "example.com jo", "doe ", "jo", "xyz", "undefined"]) {
      assert.deepEqual(filterUsers(users, filter), filterList(users, filter, userMatchesFilter), JSON.stringify(filter));
    }
    assert.equal(filterUsers(users, ""), users);
  });

  test("a new list is read afresh, though the first was filtered before", () => {
    const first = [{ email: "old@x", display_name: "" }];
    assert.equal(filterUsers(first, "old").length, 1);
    const second = [{ ...first[0], email: "new@x" }];
    assert.deepEqual(filterUsers(second, "old"), []);
    assert.deepEqual(filterUsers(first, "old"), first);
  });
});

describe("temporary password", () => {
  test("each word modulo 56 picks one character, in order", () => {
    assert.equal(TEMP_PASSWORD_ALPHABET.length, 56);
    const cases = [
      [[0, 1, 55, 56, 57, 111, 112], "AB9AB9A"],
      [[0xffffffff], TEMP_PASSWORD_ALPHABET[0xffffffff % 56]],
      [[23, 24, 47, 48], "Zaz2"],
      [[], ""],
    ];
    for (const [words, want] of cases) assert.equal(tempPasswordFrom(Uint32Array.from(words)), want, JSON.stringify(words));
  });

  test("the alphabet leaves out characters that read as others", () => {
    for (const c of "IOlo01") assert.ok(!TEMP_PASSWORD_ALPHABET.includes(c), c);
    assert.equal(new Set(TEMP_PASSWORD_ALPHABET).size, 56);
  });

  test("twelve words come from the random source; every character is from the alphabet", () => {
    let asked = null;
    const fixed = { getRandomValues: (array) => ((asked = array), array.set(Array.from({ length: 12 }, (_, i) => i * 5))) };
    assert.equal(generateTempPassword(fixed), "AFLRWbgmsx49");
    assert.ok(asked instanceof Uint32Array && asked.length === 12);
    assert.ok(
      asked.every((w) => w === 0),
      "the words are wiped after use",
    );
    // The web view's source is the Web Crypto API; Node has it as node:crypto's webcrypto (a
    // global only from Node 19 on).
    for (let i = 0; i < 200; i += 1) assert.match(generateTempPassword(webcrypto), /^[ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz2-9]{12}$/);
  });
});

describe("ticket lifetime", () => {
  test("the prompt has its five lines", () => {
    assert.equal(
      ticketPromptText("a@b"),
      "Login ticket lifetime for a@b.\n\n  0     = never expires (stay signed in until revoked)\n  <days> = expires after that many days\n  blank  = use the server default",
    );
  });

  test("answers: trimmed, read with Number(), days to seconds, a positive answer at least one second", () => {
    const some = (ttlSecs, lifetime) => ({ ttlSecs, lifetime });
    const cases = [
      [" 2 ", some(172800, "2 day(s)")],
      ["1.5", some(129600, "1.5 day(s)")],
      ["0", some(0, "never expires")],
      ["0.0", some(0, "never expires")],
      ["-0", some(0, "never expires")],
      ["", some(null, "server default")],
      ["   ", some(null, "server default")],
      ["\t\n", some(null, "server default")],
      ["-1", null],
      ["-0.5", null],
      ["abc", null],
      ["2 days", null], // parseFloat would take 2
      ["1,5", null],
      ["Infinity", null],
      ["NaN", null],
      ["1e400", null],
      ["0.000001", some(1, "0.000001 day(s)")], // 0.0864 s: never 0, which means "never expires"
      ["1e-300", some(1, "1e-300 day(s)")],
      ["0.00000578", some(1, "0.00000578 day(s)")], // 0.499 s
      ["0.0000058", some(1, "0.0000058 day(s)")], // 0.501 s
      ["0.0000289", some(2, "0.0000289 day(s)")], // 2.497 s
      ["0.5 ", some(43200, "0.5 day(s)")],
      ["1e3", some(86400000, "1e3 day(s)")],
      ["0x10", some(16 * 86400, "0x10 day(s)")],
      [".25", some(21600, ".25 day(s)")],
      ["1.00001", some(86401, "1.00001 day(s)")],
      ["0.0000463", some(4, "0.0000463 day(s)")], // 4.00032 s
    ];
    for (const [answer, want] of cases) assert.deepEqual(readTicketLifetime(answer), want, JSON.stringify(answer));
  });
});

describe("user confirmations", () => {
  test("questions and success lines name the e-mail address", () => {
    const e = "x@y";
    assert.equal(
      USER_CONFIRMATIONS.revoke.question(e),
      "Sign x@y out everywhere?\n\nEvery login ticket they hold stops working immediately. They can log in again with their password.",
    );
    assert.equal(
      USER_CONFIRMATIONS.block.question(e),
      "REVOKE + BLOCK x@y?\n\nEvery ticket stops working immediately AND the account is disabled — they cannot log back in until you re-enable it.",
    );
    assert.equal(USER_CONFIRMATIONS.remove.question(e), "Remove x@y? This deletes the account and its grants.");
    assert.deepEqual(
      Object.values(USER_CONFIRMATIONS).map((c) => [c.command, c.success(e)]),
      [
        ["revoke_user_tokens", "Revoked all login tickets for x@y."],
        ["block_user", "Blocked x@y — tickets revoked, account disabled."],
        ["delete_user", "Removed x@y."],
      ],
    );
  });
});

describe("selectors keep what they hold", () => {
  const opts = [
    { value: "a", text: "A" },
    { value: "b", text: "B" },
  ];
  test("a value among the options, the empty choice, and a value that is gone", () => {
    assert.equal(keepCurrent(opts, "a"), opts);
    const withEmpty = [{ value: "", text: "choose…" }, ...opts];
    assert.equal(keepCurrent(withEmpty, ""), withEmpty);
    assert.equal(keepCurrent(opts, null), opts);
    assert.deepEqual(
      keepCurrent(opts, "gone-123456789", (v) => v.slice(0, 8)),
      [...opts, { value: "gone-123456789", text: "gone-123" }],
    );
    assert.deepEqual(keepCurrent([], "weird"), [{ value: "weird", text: "weird" }]);
  });

  test("the members selector offers the users who are not members yet, in list order", () => {
    const users = [
      { id: "1", email: "a@x" },
      { id: "2", email: "b@x" },
      { id: "3", email: "c@x" },
    ];
    assert.deepEqual(usersToAdd(users, [{ id: "2" }]), [
      { value: "1", text: "a@x" },
      { value: "3", text: "c@x" },
    ]);
    assert.deepEqual(usersToAdd(users, []), recordOptions(users, "email"));
    assert.deepEqual(usersToAdd([], [{ id: "2" }]), []);
  });

  test("sync scope: the record's, or full when it has none", () => {
    assert.equal(scopeOf({ sync_scope: "source" }), "source");
    assert.equal(scopeOf({}), "full");
    assert.equal(scopeOf({ sync_scope: null }), "full");
    assert.equal(scopeOf(null), "full");
  });
});

describe("grant form", () => {
  const form = (over) => ({
    grantKind: "user",
    grantUserId: "u",
    grantGroupId: "",
    grantDepotId: "d",
    grantLevel: "write",
    grantPath: "",
    grantDeny: false,
    ...over,
  });
  test("what is sent: the principal of the chosen kind, the path trimmed or null, the level even with deny", () => {
    const cases = [
      [form(), { principalKind: "user", principalId: "u", depot: "d", level: "write", path: null, deny: false }],
      [form({ grantPath: "  Src/A/  " }), { principalKind: "user", principalId: "u", depot: "d", level: "write", path: "Src/A/", deny: false }],
      [form({ grantPath: " \t " }), { principalKind: "user", principalId: "u", depot: "d", level: "write", path: null, deny: false }],
      [
        form({ grantKind: "group", grantGroupId: "g", grantDeny: true }),
        { principalKind: "group", principalId: "g", depot: "d", level: "write", path: null, deny: true },
      ],
    ];
    for (const [f, want] of cases) assert.deepEqual(grantArgs(f), want, JSON.stringify(f));
  });

  test("Grant is ready when the depot and the principal of the current kind are chosen", () => {
    const cases = [
      [form(), true],
      [form({ grantDepotId: "" }), false],
      [form({ grantKind: "group" }), false],
      [form({ grantKind: "group", grantGroupId: "g", grantUserId: "" }), true],
      [form({ grantUserId: "", grantGroupId: "g" }), false],
    ];
    for (const [f, want] of cases) assert.equal(canGrant(f), want, JSON.stringify(f));
  });

  test("the success line is taken from the form", () => {
    assert.equal(grantSuccessText(form()), "Granted write.");
    assert.equal(grantSuccessText(form({ grantDeny: true })), "Added no-access exclusion.");
  });
});

describe("permission rows", () => {
  test("level cell: no access for a deny whatever the level, else the level as received", () => {
    const cases = [
      [
        { level: "read", deny: false },
        { text: "read", tone: "read" },
      ],
      [
        { level: "admin", deny: true },
        { text: "no access", tone: "noaccess" },
      ],
      [
        { level: "a b", deny: false },
        { text: "a b", tone: "a b" },
      ],
    ];
    for (const [p, want] of cases) assert.deepEqual(levelCell(p), want);
  });

  test("path scope: the path, or (whole depot) when there is none or it is empty", () => {
    const cases = [
      [{ path: "A/" }, "A/"],
      [{ path: null }, "(whole depot)"],
      [{}, "(whole depot)"],
      [{ path: "" }, "(whole depot)"],
      [{ path: " " }, " "],
    ];
    for (const [p, want] of cases) assert.equal(pathScopeText(p), want);
  });
});

describe("rows in view", () => {
  test("short lists are whole; long ones get the rows in view and a margin, never past either end", () => {
    const cases = [
      [[0, 27, 0, 800], { start: 0, end: 0 }],
      [[PLAIN_ROWS, 27, 5000, 800], { start: 0, end: PLAIN_ROWS }],
      [[10000, 25, 0, 500], { start: 0, end: 50 }],
      [[10000, 25, 2500, 500], { start: 70, end: 150 }],
      [[10000, 25, 250000, 500], { start: 9970, end: 10000 }],
      [[10000, 25, 999999, 500], { start: 10000, end: 10000 }],
      [[10000, 25, -40, 500], { start: 0, end: 50 }],
    ];
    for (const [args, want] of cases) assert.deepEqual(rowWindow(...args, 30), want, JSON.stringify(args));
  });
});
