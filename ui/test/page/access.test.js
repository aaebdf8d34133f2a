// The Access, CI Tokens, Triggers and Audit tabs against a stand-in for the shell's bridge.
import { describe, test } from "node:test";
import assert from "node:assert/strict";

import { FINGERPRINT_A, calls, commandNames, logLines, standInPage, until, usePages } from "./harness.js";

// Local times are checked in a zone far from UTC (the browser starts in before()), so that a
// time shown in UTC, or read as milliseconds, cannot pass.
process.env.TZ = "Asia/Tokyo";

const SERVER = "https://vorn.example:8443";
const OTHER = "https://other.example:8443";
const STORAGE = {
  "corvandel.admin.login": JSON.stringify({ server: SERVER, user: "admin@example.com" }),
  [`corvandel.fp.${SERVER}`]: FINGERPRINT_A,
  [`corvandel.fp.${OTHER}`]: FINGERPRINT_A,
};
const AUTH = { server: SERVER, token: "tok-1" };
const SIGN_IN_LINES = 2;

const pages = usePages();

const named = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const count = async (page, cmd) => (await named(page, cmd)).length;
const idle = (page) => page.waitForSelector(".toolbar button.ghost:text-is('Refresh'):not([disabled])");
const script = (page, cmd, answer) => page.evaluate(([c, a]) => (window.__bridge.script[c] = a), [cmd, answer]);
const release = (page, cmd, answer) => page.evaluate(([c, a]) => window.__bridge.release(c, a), [cmd, answer]);
// The log after the sign-in's two lines.
const newLines = async (page) => (await logLines(page)).slice(SIGN_IN_LINES);
const cells = (page, selector) =>
  page.locator(`${selector} tbody tr`).evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
const headers = (page, selector) => page.locator(`${selector} thead th`).allTextContents();
// The header cells as [text, the cell's own classes].
const headerCells = (page, selector) =>
  page.locator(`${selector} thead th`).evaluateAll((list) => list.map((th) => [th.textContent, th.className]));

async function signIn(page) {
  await until(async () => (await commandNames(page)).includes("setup_status"), 5000, "the server check");
  await page.fill("#password", "pw");
  await page.click("button.primary");
  await page.waitForSelector(".toolbar");
  await idle(page);
}

// A signed-in page, the reload after sign-in done, and the browser console recorded.
async function signedIn(answers = {}) {
  const page = await standInPage(pages.browser, pages.url, { answers, storage: STORAGE });
  page.consoleText = [];
  page.on("console", (m) => page.consoleText.push(m.text()));
  await signIn(page);
  return page;
}

const tab = (page, text) => page.click(`.tabs button:has-text('${text}')`);

async function signOutAndIn(page, server = SERVER) {
  await page.click("text=Sign out");
  await page.waitForSelector("#password");
  if (server !== SERVER) await page.fill("#server", server);
  await page.fill("#password", "pw");
  await page.click("button.primary");
  await page.waitForSelector(".toolbar");
  await idle(page);
}

const REG_A = { id: "55555555-5555-4555-8555-555555555555", email: "ann@example.com", display_name: "Ann", created_ip: "10.0.0.7" };
const REG_B = { id: "66666666-6666-4666-8666-666666666666", email: "bob@example.com", display_name: "Bob", created_ip: null };
const DENIED = [
  { ip: "192.0.2.9", reason: "denied registration", denied_at: 1718000000 },
  { ip: "2001:db8::1", reason: null, denied_at: 1718000001 },
];

describe("Access tab", () => {
  test("empty lists: no badge, counts of 0 and both placeholder rows", async () => {
    const page = await signedIn();
    await tab(page, "Access");
    assert.equal(await page.locator(".badge").count(), 0);
    assert.deepEqual(await page.locator(".pane.full .hdrlabel").allTextContents(), ["Pending Approvals — 0", "Blocked IPs — 0"]);
    // The right-aligned header cells carry `ar` on the cell itself.
    assert.deepEqual(await headerCells(page, "table.registrations"), [
      ["Email", ""],
      ["Name", ""],
      ["From IP", ""],
      ["Decision", "ar"],
    ]);
    assert.deepEqual(await headerCells(page, "table.deniedips"), [
      ["IP", ""],
      ["Reason", ""],
      ["", "ar"],
    ]);
    assert.equal(await page.locator("table.registrations th:last-child").evaluate((th) => getComputedStyle(th).textAlign), "right");
    assert.deepEqual(await cells(page, "table.registrations"), [["No pending sign-ups."]]);
    assert.deepEqual(await cells(page, "table.deniedips"), [["No blocked IPs."]]);
    assert.equal(await page.getAttribute("table.registrations td.empty", "colspan"), "4");
    assert.equal(await page.getAttribute("table.deniedips td.empty", "colspan"), "3");
  });

  test("rows in list order: — for a missing address, an empty reason, and server text shown as text", async () => {
    const evil = '<img src=x onerror="window.__ran=1">';
    const page = await signedIn({
      list_registrations: { reply: [REG_A, REG_B, { ...REG_B, id: "77777777-7777-4777-8777-777777777777", email: evil, display_name: evil }] },
      list_denied_ips: { reply: [...DENIED, { ip: evil, reason: evil, denied_at: 0 }] },
    });
    assert.equal(await page.textContent(".badge"), "3");
    await tab(page, "Access");
    assert.deepEqual(await page.locator(".pane.full .hdrlabel").allTextContents(), ["Pending Approvals — 3", "Blocked IPs — 3"]);
    const approveDeny = "✓ Approve✕ Deny";
    assert.deepEqual(await cells(page, "table.registrations"), [
      ["ann@example.com", "Ann", "10.0.0.7", approveDeny],
      ["bob@example.com", "Bob", "—", approveDeny],
      [evil, evil, "—", approveDeny],
    ]);
    assert.deepEqual(await cells(page, "table.deniedips"), [
      ["192.0.2.9", "denied registration", "Un-block"],
      ["2001:db8::1", "", "Un-block"],
      [evil, evil, "Un-block"],
    ]);
    assert.equal(await page.getAttribute("table.registrations tbody tr:first-child td:nth-child(3)", "class"), "mono small");
    assert.equal(await page.getAttribute("table.deniedips tbody tr:first-child td:nth-child(2)", "class"), "muted");
    assert.equal(await page.getAttribute("table.registrations tbody tr:first-child td:nth-child(4)", "class"), "rowbtn ar");
    assert.equal(await page.locator("img").count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(page.problems, []);
  });

  const ACTIONS = [
    ["✓ Approve", "table.registrations", "approve_registration", { id: REG_A.id }, "Approved — user can now sign in."],
    ["✕ Deny", "table.registrations", "deny_registration", { id: REG_A.id }, "Denied — IP blocked."],
    ["Un-block", "table.deniedips", "remove_denied_ip", { ip: "192.0.2.9" }, "Un-blocked IP."],
  ];

  test("approve, deny and un-block send their command for the row, log their text and reload the lists", async () => {
    const page = await signedIn({
      list_registrations: { reply: [REG_B, REG_A] },
      list_denied_ips: { reply: [DENIED[1], DENIED[0]] },
      approve_registration: { reply: null },
      deny_registration: { reply: null },
      remove_denied_ip: { reply: null },
    });
    await tab(page, "Access");
    for (const [i, [button, table, cmd, args, text]] of ACTIONS.entries()) {
      await page.click(`${table} tbody tr:nth-child(2) button:text-is('${button}')`);
      await until(async () => (await count(page, "list_denied_ips")) === i + 2, 5000, `the reload after ${cmd}`);
      await idle(page);
      assert.deepEqual(
        (await named(page, cmd)).map((c) => c.args),
        [{ ...AUTH, ...args }],
        cmd,
      );
      assert.equal(await count(page, "list_users"), i + 2, cmd);
      assert.equal((await newLines(page))[i], text, cmd);
    }
    assert.equal((await newLines(page)).length, ACTIONS.length);
  });

  test("after a denial the registration is gone and the blocked address is listed", async () => {
    const page = await signedIn({
      list_registrations: [{ reply: [REG_A] }, { reply: [] }],
      list_denied_ips: [{ reply: [] }, { reply: [{ ip: REG_A.created_ip, reason: "denied registration", denied_at: 1 }] }],
      deny_registration: { reply: null },
    });
    await tab(page, "Access");
    await page.click("text=✕ Deny");
    await until(async () => (await page.locator(".badge").count()) === 0, 5000, "the badge to go");
    assert.deepEqual(await cells(page, "table.registrations"), [["No pending sign-ups."]]);
    assert.deepEqual(await cells(page, "table.deniedips"), [["10.0.0.7", "denied registration", "Un-block"]]);
    assert.deepEqual(await page.locator(".pane.full .hdrlabel").allTextContents(), ["Pending Approvals — 0", "Blocked IPs — 1"]);
  });

  test("while a change runs every row button is disabled but Refresh is not; a failure is logged and nothing reloads", async () => {
    const page = await signedIn({
      list_registrations: { reply: [REG_A, REG_B] },
      list_denied_ips: { reply: DENIED },
      approve_registration: { hold: true },
    });
    await tab(page, "Access");
    await page.click("table.registrations tbody tr:first-child button.approve");
    await until(async () => (await count(page, "approve_registration")) === 1);
    await page.waitForSelector(".pane.full table button[disabled]");
    const states = await page.locator(".pane.full table button").evaluateAll((bs) => bs.map((b) => b.disabled));
    assert.deepEqual(states, [true, true, true, true, true, true]);
    assert.equal(await page.isDisabled(".pane.full .panehdr button.new"), false);
    await release(page, "approve_registration", { error: "server error 409: already approved" });
    await idle(page);
    assert.deepEqual(await newLines(page), ["server error 409: already approved"]);
    assert.equal(await count(page, "list_users"), 1, "no reload after a failure");
    assert.equal(await page.isDisabled("table.registrations button.approve >> nth=0"), false);
  });

  test("the tab's Refresh reloads all eight lists", async () => {
    const page = await signedIn();
    await tab(page, "Access");
    await page.click(".pane.full .panehdr button.new");
    await until(async () => (await count(page, "list_denied_ips")) === 2);
    assert.equal(await count(page, "list_users"), 2);
    assert.equal(await count(page, "vorn_server_info"), 2);
  });
});

const TOKENS = [
  { id: "st_1", name: "jenkins", created_by: "admin@example.com", expires_at: 1718000000, revoked: false },
  { id: "st_2", name: "old", created_by: "ann@example.com", expires_at: 1700000000, revoked: true },
];
const SECRET = "vst_Zk9!do-not-leak-4711";
const ISSUED = { id: "st_3", name: "builder", token: SECRET, expires_at: 1800000000 };

// The page's idea of its locale, for dates worked out here in Node.
const pageLocale = (page) => page.evaluate(() => navigator.language);
const inTokyo = (locale, seconds, dateOnly) =>
  dateOnly
    ? new Date(seconds * 1000).toLocaleDateString(locale, { timeZone: "Asia/Tokyo" })
    : new Date(seconds * 1000).toLocaleString(locale, { timeZone: "Asia/Tokyo" });

describe("CI Tokens tab", () => {
  test("every press of the tab button loads the list, also when the tab is already shown", async () => {
    const page = await signedIn({ list_service_tokens: { reply: TOKENS } });
    assert.equal(await count(page, "list_service_tokens"), 0, "not part of the reload");
    await tab(page, "CI Tokens");
    await until(async () => (await count(page, "list_service_tokens")) === 1);
    await tab(page, "CI Tokens");
    await until(async () => (await count(page, "list_service_tokens")) === 2);
    await tab(page, "Home");
    await tab(page, "CI Tokens");
    await until(async () => (await count(page, "list_service_tokens")) === 3);
    assert.deepEqual((await named(page, "list_service_tokens"))[0].args, AUTH);
  });

  test("the table: local expiry dates, active in green, revoked without a button", async () => {
    const page = await signedIn({ list_service_tokens: { reply: TOKENS } });
    await tab(page, "CI Tokens");
    await page.waitForSelector("text=jenkins");
    const locale = await pageLocale(page);
    assert.equal(await page.textContent(".panehdr .hdrlabel"), "CI / Build-machine service tokens");
    assert.equal(
      await page.textContent("section > p.muted"),
      "Long-lived vornserver tokens for Jenkins / build machines. The token is shown once on creation — copy it then.",
    );
    assert.deepEqual(await headerCells(page, "table"), [
      ["Name", ""],
      ["Created by", ""],
      ["Expires", ""],
      ["Status", ""],
      ["", "ar"],
    ]);
    assert.deepEqual(await cells(page, "table"), [
      ["jenkins", "admin@example.com", inTokyo(locale, 1718000000, true), "active", "Revoke"],
      ["old", "ann@example.com", inTokyo(locale, 1700000000, true), "revoked", ""],
    ]);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("tbody tr td:nth-child(4) span")).color), "rgb(76, 175, 80)");
    assert.equal(await page.getAttribute("tbody tr:nth-child(2) td:nth-child(4) span", "class"), "muted");
    assert.equal(await page.locator("tbody tr:nth-child(2) button").count(), 0);
  });

  test("an empty list shows its placeholder across five columns", async () => {
    const page = await signedIn({ list_service_tokens: { reply: [] } });
    await tab(page, "CI Tokens");
    await until(async () => (await count(page, "list_service_tokens")) === 1);
    assert.deepEqual(await cells(page, "table"), [["No service tokens issued yet."]]);
    assert.equal(await page.getAttribute("td.empty", "colspan"), "5");
  });

  test("issuing: the trimmed name is sent, the token shows once in its box only, and it is gone after sign-out", async () => {
    const page = await signedIn({
      list_service_tokens: [{ reply: [] }, { reply: [{ ...ISSUED, created_by: "admin@example.com", revoked: false }] }],
      issue_service_token: [{ reply: ISSUED }, { reply: { ...ISSUED, id: "st_4", name: "second", token: "vst_second" } }],
    });
    await tab(page, "CI Tokens");
    const input = "input[placeholder='token name (e.g. jenkins-builder)']";
    assert.equal(await page.isDisabled("button:text-is('Issue token')"), true, "an empty name");
    await page.fill(input, "   ");
    assert.equal(await page.isDisabled("button:text-is('Issue token')"), false, "spaces leave it enabled");
    await page.click("button:text-is('Issue token')");
    await page.waitForTimeout(50);
    assert.equal(await count(page, "issue_service_token"), 0, "but it does nothing");

    await page.fill(input, "  builder  ");
    await page.click("button:text-is('Issue token')");
    await page.waitForSelector(".tokenbox");
    await idle(page);
    assert.deepEqual(
      (await named(page, "issue_service_token")).map((c) => c.args),
      [{ ...AUTH, name: "builder" }],
    );
    assert.equal(await page.inputValue(input), "");
    assert.equal(await page.textContent(".tokenbox .hdrlabel"), 'New token "builder" — copy now, it won\'t be shown again:');
    assert.equal(await page.inputValue(".tokenbox textarea"), SECRET);
    assert.equal(await page.getAttribute(".tokenbox textarea", "class"), "mono small");
    assert.equal(await page.getAttribute(".tokenbox textarea", "rows"), "3");
    assert.equal(await page.evaluate(() => document.querySelector(".tokenbox textarea").readOnly), true);
    await until(async () => (await count(page, "list_service_tokens")) === 2, 5000, "the reload after issuing");
    await page.waitForSelector("td:text-is('builder')");
    assert.equal(await count(page, "list_users"), 2, "and the main lists");
    assert.deepEqual(await newLines(page), ["Issued service token."]);

    // Only the box holds it: not the log, not local storage, not the console.
    const everywhere = await page.evaluate(() => ({
      storage: JSON.stringify({ ...localStorage }),
      log: [...document.querySelectorAll(".logrow")].map((r) => r.textContent).join("\n"),
      text: document.body.innerText,
    }));
    assert.ok(!everywhere.storage.includes(SECRET));
    assert.ok(!everywhere.log.includes(SECRET));
    assert.ok(!everywhere.text.includes(SECRET), "a text area's value is not part of the page's text");
    assert.ok(!page.consoleText.some((t) => t.includes(SECRET)));

    // It stays while the administrator looks elsewhere, and the next issue replaces it.
    await tab(page, "Audit");
    await tab(page, "CI Tokens");
    assert.equal(await page.inputValue(".tokenbox textarea"), SECRET);
    await page.fill(input, "second");
    await page.click("button:text-is('Issue token')");
    await until(async () => (await page.inputValue(".tokenbox textarea")) === "vst_second", 5000, "the second token");
    assert.equal(await page.textContent(".tokenbox .hdrlabel"), 'New token "second" — copy now, it won\'t be shown again:');

    await signOutAndIn(page);
    assert.equal(await page.textContent(".tabs button.active"), "🤖 CI Tokens");
    assert.equal(await page.locator(".tokenbox").count(), 0);
    assert.equal(await page.evaluate(() => document.querySelectorAll("textarea").length), 0);
    assert.deepEqual(page.problems, []);
  });

  test("a failed issue logs its text and keeps the name and the shown token", async () => {
    const page = await signedIn({
      list_service_tokens: { reply: [] },
      issue_service_token: [{ reply: ISSUED }, { error: "server error 400: name taken" }],
    });
    await tab(page, "CI Tokens");
    const input = "input[placeholder='token name (e.g. jenkins-builder)']";
    await page.fill(input, "builder");
    await page.click("button:text-is('Issue token')");
    await page.waitForSelector(".tokenbox");
    await idle(page);
    await page.fill(input, "taken");
    const reloads = await count(page, "list_service_tokens");
    await page.click("button:text-is('Issue token')");
    await until(async () => (await newLines(page)).length === 2);
    await idle(page);
    assert.deepEqual(await newLines(page), ["Issued service token.", "server error 400: name taken"]);
    assert.equal(await page.inputValue(input), "taken");
    assert.equal(await page.inputValue(".tokenbox textarea"), SECRET);
    assert.equal(await count(page, "list_service_tokens"), reloads, "nothing reloaded");
  });

  test("a token issued for a session that has ended is never shown", async () => {
    const page = await signedIn({ list_service_tokens: { reply: [] }, issue_service_token: { hold: true } });
    await tab(page, "CI Tokens");
    await page.fill("input[placeholder='token name (e.g. jenkins-builder)']", "late");
    await page.click("button:text-is('Issue token')");
    await until(async () => (await count(page, "issue_service_token")) === 1);
    await page.click("text=Sign out");
    await page.waitForSelector("#password");
    await release(page, "issue_service_token", { reply: ISSUED });
    await page.fill("#password", "pw");
    await page.click("button.primary");
    await page.waitForSelector(".toolbar");
    await idle(page);
    assert.equal(await page.locator(".tokenbox").count(), 0);
    assert.ok(!(await page.evaluate(() => JSON.stringify({ ...localStorage }))).includes(SECRET));
  });

  test("revoking asks first: Cancel sends nothing; OK revokes the listed id and reloads", async () => {
    const page = await signedIn({
      list_service_tokens: [{ reply: TOKENS }, { reply: [{ ...TOKENS[0], revoked: true }, TOKENS[1]] }],
      revoke_service_token: { reply: null },
    });
    const questions = [];
    let accept = false;
    page.on("dialog", (d) => {
      questions.push(d.message());
      accept ? d.accept() : d.dismiss();
    });
    await tab(page, "CI Tokens");
    await page.click("button:text-is('Revoke')");
    await until(async () => questions.length === 1);
    await page.waitForTimeout(50);
    assert.equal(await count(page, "revoke_service_token"), 0);
    assert.deepEqual(await newLines(page), []);
    assert.equal(await count(page, "list_service_tokens"), 1);
    assert.equal(questions[0], "Revoke this service token? (Enforcement at the server is a follow-up; it stops being listed as active.)");

    accept = true;
    await page.click("button:text-is('Revoke')");
    await until(async () => (await count(page, "list_service_tokens")) === 2);
    await idle(page);
    assert.deepEqual(
      (await named(page, "revoke_service_token")).map((c) => c.args),
      [{ ...AUTH, id: "st_1" }],
    );
    assert.deepEqual(await newLines(page), ["Revoked token."]);
    await until(async () => (await page.locator("button:text-is('Revoke')").count()) === 0, 5000, "the revoked row");
  });

  test("Issue token and Revoke are disabled while a change runs", async () => {
    const page = await signedIn({ list_service_tokens: { reply: TOKENS }, issue_service_token: { hold: true } });
    await tab(page, "CI Tokens");
    await page.waitForSelector("button:text-is('Revoke')");
    await page.fill("input[placeholder='token name (e.g. jenkins-builder)']", "x");
    await page.click("button:text-is('Issue token')");
    await until(async () => (await count(page, "issue_service_token")) === 1);
    assert.equal(await page.isDisabled("button:text-is('Issue token')"), true);
    assert.equal(await page.isDisabled("button:text-is('Revoke')"), true);
  });
});

const TRIGGERS = [
  {
    id: "aaaaaaaa-0000-4000-8000-000000000001",
    name: "validate",
    event: "pre-submit",
    depot: "main",
    path_glob: "Content/**",
    action: "cmd:validate.sh",
    enabled: true,
    created_by: "a",
    created_at: 1,
  },
  {
    id: "aaaaaaaa-0000-4000-8000-000000000002",
    name: "notify",
    event: "post-push",
    depot: null,
    path_glob: null,
    action: "https://ci.example/hook",
    enabled: false,
    created_by: "a",
    created_at: 2,
  },
];
const DEPOTS = [
  { id: "44444444-4444-4444-8444-444444444444", name: "main", depot_type: "stream", vorn_repo: "main" },
  { id: "45454545-4545-4545-8545-454545454545", name: "art", depot_type: "local", vorn_repo: "art" },
];
const field = (placeholder) => `input[placeholder='${placeholder}']`;
const NAME = field("validate-uassets");
const GLOB = field("(optional) Content/**");
const ACTION = ".mform input:nth-of-type(3)";
const selectAt = (n) => `.mform select:nth-of-type(${n + 1})`;
const addButton = "button:text-is('Add trigger')";

describe("Triggers tab", () => {
  test("every press loads the list; the table shows all and * for none; Refresh reloads", async () => {
    const page = await signedIn({ list_triggers: { reply: TRIGGERS } });
    assert.equal(await count(page, "list_triggers"), 0);
    await tab(page, "Triggers");
    await page.waitForSelector("td:text-is('validate')");
    assert.equal(await page.textContent(".panehdr .hdrlabel"), "Server triggers — 2");
    assert.deepEqual(await headers(page, ".pane table"), ["Name", "Event", "Depot", "Path", "Action", "Status", ""]);
    assert.deepEqual(await cells(page, ".pane table"), [
      ["validate", "pre-submit", "main", "Content/**", "cmd:validate.sh", "✓ enabled", "✕"],
      ["notify", "post-push", "all", "*", "https://ci.example/hook", "✗ disabled", "✕"],
    ]);
    await tab(page, "Triggers");
    await until(async () => (await count(page, "list_triggers")) === 2);
    await page.click(".panehdr button:text-is('Refresh')");
    await until(async () => (await count(page, "list_triggers")) === 3);
    assert.deepEqual((await named(page, "list_triggers"))[2].args, AUTH);
  });

  test("the form: its events, the depots by name after all depots, and its placeholders", async () => {
    const page = await signedIn({ list_triggers: { reply: [] }, list_depots: { reply: DEPOTS } });
    await tab(page, "Triggers");
    await until(async () => (await count(page, "list_triggers")) === 1);
    assert.deepEqual(await cells(page, ".pane table"), [["No triggers yet."]]);
    assert.equal(await page.getAttribute("td.empty", "colspan"), "7");
    assert.deepEqual(await page.locator(".mform label").allTextContents(), ["Name", "Event", "Depot", "Path glob", "Action"]);
    const options = (n) => page.locator(`${selectAt(n)} option`).evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(await options(0), [
      ["pre-submit", "pre-submit"],
      ["post-submit", "post-submit"],
      ["post-push", "post-push"],
      ["pre-lock", "pre-lock"],
    ]);
    assert.equal(await page.inputValue(selectAt(0)), "post-submit");
    assert.deepEqual(await options(1), [
      ["", "all depots"],
      ["main", "main"],
      ["art", "art"],
    ]);
    assert.equal(await page.inputValue(selectAt(1)), "");
    assert.match(await page.getAttribute(ACTION, "placeholder"), /^https:\/\/\S+ {2}or {2}cmd:validate\.sh$/);
    for (const input of [NAME, GLOB, ACTION]) assert.equal(await page.getAttribute(input, "spellcheck"), "false");
  });

  test("Add trigger stays disabled while the name or the action is blank", async () => {
    const page = await signedIn({ list_triggers: { reply: [] } });
    await tab(page, "Triggers");
    const cases = [
      ["", "", true],
      ["  ", "cmd:x", true],
      ["n", " \t", true],
      [" n ", " cmd:x ", false],
    ];
    for (const [name, action, disabled] of cases) {
      await page.fill(NAME, name);
      await page.fill(ACTION, action);
      assert.equal(await page.isDisabled(addButton), disabled, JSON.stringify([name, action]));
    }
  });

  test("creating: blank depot and glob go as null, texts trimmed, enabled; the form empties but keeps its event", async () => {
    const page = await signedIn({
      list_triggers: [{ reply: [] }, { reply: [TRIGGERS[1]] }],
      list_depots: { reply: DEPOTS },
      create_trigger: { reply: TRIGGERS[1] },
    });
    await tab(page, "Triggers");
    await page.fill(NAME, "  notify ");
    await page.selectOption(selectAt(0), "post-push");
    await page.fill(GLOB, "   ");
    await page.fill(ACTION, " https://ci.example/hook ");
    await page.click(addButton);
    await until(async () => (await count(page, "list_triggers")) === 2);
    await idle(page);
    assert.deepEqual(
      (await named(page, "create_trigger")).map((c) => c.args),
      [{ ...AUTH, name: "notify", event: "post-push", depot: null, pathGlob: null, action: "https://ci.example/hook", enabled: true }],
    );
    assert.deepEqual(await newLines(page), ["Created trigger."]);
    await page.waitForSelector("td:text-is('notify')");
    assert.deepEqual(
      await Promise.all([
        page.inputValue(NAME),
        page.inputValue(selectAt(0)),
        page.inputValue(selectAt(1)),
        page.inputValue(GLOB),
        page.inputValue(ACTION),
      ]),
      ["", "post-push", "", "", ""],
    );
    assert.equal(await count(page, "list_users"), 2, "the main lists reload too");
  });

  test("a chosen depot is sent by name, with its glob", async () => {
    const page = await signedIn({ list_triggers: { reply: [] }, list_depots: { reply: DEPOTS }, create_trigger: { reply: TRIGGERS[0] } });
    await tab(page, "Triggers");
    await page.fill(NAME, "validate");
    await page.selectOption(selectAt(1), "art");
    await page.fill(GLOB, " Content/** ");
    await page.fill(ACTION, "cmd:validate.sh");
    await page.click(addButton);
    await until(async () => (await count(page, "create_trigger")) === 1);
    const [{ args }] = await named(page, "create_trigger");
    assert.equal(args.depot, "art");
    assert.equal(args.pathGlob, "Content/**");
    assert.equal(args.event, "post-submit");
  });

  test("a chosen depot that is no longer listed stays shown, and is what Add trigger sends", async () => {
    const page = await signedIn({
      list_triggers: { reply: [] },
      list_depots: [{ reply: DEPOTS }, { reply: [DEPOTS[0]] }],
      create_trigger: { error: "server error 404: depot not found" },
    });
    await tab(page, "Triggers");
    await page.selectOption(selectAt(1), "art");
    await page.click(".toolbar button.ghost:text-is('Refresh')");
    await until(async () => (await count(page, "list_depots")) === 2);
    await idle(page);
    await page.waitForFunction(() => document.querySelectorAll(".mform select")[1].options.length === 3);
    const shown = await page.locator(selectAt(1)).evaluate((s) => [s.value, s.options[s.selectedIndex].textContent]);
    assert.deepEqual(shown, ["art", "art (not listed)"]);
    await page.fill(NAME, "n");
    await page.fill(ACTION, "cmd:x");
    await page.click(addButton);
    await until(async () => (await count(page, "create_trigger")) === 1);
    await idle(page);
    assert.equal((await named(page, "create_trigger"))[0].args.depot, "art");
    assert.deepEqual(await newLines(page), ["server error 404: depot not found"]);
    assert.equal(await page.inputValue(NAME), "n", "a failure keeps the form");
    // Choosing all depots drops the old name for good.
    await page.selectOption(selectAt(1), "");
    assert.equal(await page.locator(`${selectAt(1)} option`).count(), 2);
  });

  test("switching sends the opposite state with its text; neither row button waits for busy", async () => {
    const page = await signedIn({ list_triggers: { reply: TRIGGERS }, set_trigger_enabled: { reply: null } });
    await tab(page, "Triggers");
    await page.click("button.link:text-is('✓ enabled')");
    await until(async () => (await count(page, "list_triggers")) === 2);
    await idle(page);
    await page.click("button.link:text-is('✗ disabled')");
    await until(async () => (await count(page, "list_triggers")) === 3);
    await idle(page);
    assert.deepEqual(
      (await named(page, "set_trigger_enabled")).map((c) => c.args),
      [
        { ...AUTH, id: TRIGGERS[0].id, enabled: false },
        { ...AUTH, id: TRIGGERS[1].id, enabled: true },
      ],
    );
    assert.deepEqual(await newLines(page), ["Disabled trigger.", "Enabled trigger."]);
    await script(page, "set_trigger_enabled", { hold: true });
    await page.fill(NAME, "n");
    await page.fill(ACTION, "cmd:x");
    await page.click("button.link:text-is('✓ enabled')");
    await until(async () => (await count(page, "set_trigger_enabled")) === 3);
    assert.equal(await page.isDisabled("button.link >> nth=0"), false);
    assert.equal(await page.isDisabled(".pane table button.danger >> nth=0"), false);
    assert.equal(await page.isDisabled(".panehdr button:text-is('Refresh')"), true);
    assert.equal(await page.isDisabled(addButton), true);
  });

  test("deleting asks first: Cancel sends nothing; OK deletes the row's id and reloads", async () => {
    const page = await signedIn({ list_triggers: [{ reply: TRIGGERS }, { reply: [TRIGGERS[0]] }], delete_trigger: { reply: null } });
    const questions = [];
    let accept = false;
    page.on("dialog", (d) => {
      questions.push(d.message());
      accept ? d.accept() : d.dismiss();
    });
    await tab(page, "Triggers");
    await page.click(".pane table tbody tr:nth-child(2) button.danger");
    await until(async () => questions.length === 1);
    await page.waitForTimeout(50);
    assert.equal(questions[0], "Delete this trigger?");
    assert.equal(await count(page, "delete_trigger"), 0);
    assert.deepEqual(await newLines(page), []);
    accept = true;
    await page.click(".pane table tbody tr:nth-child(2) button.danger");
    await until(async () => (await count(page, "list_triggers")) === 2);
    await idle(page);
    assert.deepEqual(
      (await named(page, "delete_trigger")).map((c) => c.args),
      [{ ...AUTH, id: TRIGGERS[1].id }],
    );
    assert.deepEqual(await newLines(page), ["Deleted trigger."]);
    assert.equal(await page.textContent(".panehdr .hdrlabel"), "Server triggers — 1");
  });

  test("a change that succeeds while its reload fails logs the success and keeps the old rows", async () => {
    const page = await signedIn({
      list_triggers: [{ reply: TRIGGERS }, { error: "network error: reset" }],
      set_trigger_enabled: { reply: null },
    });
    await tab(page, "Triggers");
    await page.click("button.link:text-is('✓ enabled')");
    await until(async () => (await count(page, "list_triggers")) === 2);
    await idle(page);
    assert.deepEqual(await newLines(page), ["Disabled trigger."]);
    assert.equal(await page.textContent(".panehdr .hdrlabel"), "Server triggers — 2");
    assert.equal(await page.locator("button.link:text-is('✓ enabled')").count(), 1);
  });
});

const EVIL = '<img src=x onerror="window.__ran=1">';
const AUDIT = [
  { ts: 1718000000, actor: "admin@example.com", action: "user.create", target: "ann@example.com", detail: "role=user", ip: "10.0.0.1" },
  { ts: 1700000000, actor: "system", action: "trigger.fire", target: null, detail: null, ip: null },
  { ts: 1718000500, actor: "ann@example.com", action: "login", target: "x", detail: EVIL, ip: "::1" },
];

describe("Audit tab", () => {
  test("rows in server order with local date-times and empty cells for none", async () => {
    const page = await signedIn({ list_audit: { reply: AUDIT } });
    await tab(page, "Audit");
    await page.waitForSelector("td:text-is('system')");
    const locale = await pageLocale(page);
    assert.equal(await page.textContent(".panehdr .hdrlabel"), "Audit log — 3 most recent");
    assert.deepEqual(await headers(page, "table"), ["When", "Actor", "Action", "Target", "Detail", "IP"]);
    assert.deepEqual(await cells(page, "table"), [
      [inTokyo(locale, 1718000000), "admin@example.com", "user.create", "ann@example.com", "role=user", "10.0.0.1"],
      [inTokyo(locale, 1700000000), "system", "trigger.fire", "", "", ""],
      [inTokyo(locale, 1718000500), "ann@example.com", "login", "x", EVIL, "::1"],
    ]);
    assert.equal(await page.locator("img").count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(await page.locator("tbody tr:first-child td").evaluateAll((tds) => tds.map((td) => td.className)), [
      "small",
      "",
      "mono small",
      "muted small",
      "muted small",
      "mono small",
    ]);
  });

  test("each press and Refresh load again; a change elsewhere does not", async () => {
    const page = await signedIn({
      list_audit: [{ reply: [] }, { reply: [AUDIT[0]] }],
      list_registrations: { reply: [REG_A] },
      approve_registration: { reply: null },
    });
    await tab(page, "Audit");
    await until(async () => (await count(page, "list_audit")) === 1);
    assert.equal(await page.textContent(".panehdr .hdrlabel"), "Audit log — 0 most recent");
    assert.deepEqual(await cells(page, "table"), [["No audit entries."]]);
    assert.equal(await page.getAttribute("td.empty", "colspan"), "6");
    await tab(page, "Audit");
    await until(async () => (await count(page, "list_audit")) === 2);
    await page.waitForSelector("td:text-is('user.create')");
    await tab(page, "Access");
    await page.click("text=✓ Approve");
    await until(async () => (await count(page, "list_denied_ips")) === 2);
    await idle(page);
    assert.equal(await count(page, "list_audit"), 2, "a change does not reload the audit rows");
    await tab(page, "Audit");
    await until(async () => (await count(page, "list_audit")) === 3);
    await page.click(".panehdr button:text-is('Refresh')");
    await until(async () => (await count(page, "list_audit")) === 4);
  });
});

// [tab button, first reply, the tab's own Refresh or none, a cell of the first rows]
const QUIET = [
  ["CI Tokens", "list_service_tokens", TOKENS, null, "jenkins"],
  ["Triggers", "list_triggers", TRIGGERS, "Refresh", "validate"],
  ["Audit", "list_audit", AUDIT, "Refresh", "system"],
];

describe("quiet loads", () => {
  test("a failed load of a tab's own list logs nothing and keeps the rows", async () => {
    const failure = { error: "network error: connection refused" };
    const answers = Object.fromEntries(QUIET.map(([, cmd, rows]) => [cmd, [{ reply: rows }, failure, { reply: { not: "a list" } }, failure]]));
    const page = await signedIn(answers);
    for (const [button, cmd, , refresh, cell] of QUIET) {
      await tab(page, button);
      await page.waitForSelector(`td:text-is('${cell}')`);
      const before = await cells(page, "table");
      await tab(page, button);
      await until(async () => (await count(page, cmd)) === 2, 5000, `${cmd} again`);
      if (refresh) await page.click(`.panehdr button:text-is('${refresh}')`);
      else await tab(page, button);
      await until(async () => (await count(page, cmd)) === 3, 5000, `${cmd} a third time`);
      await tab(page, "Home");
      await tab(page, button);
      await until(async () => (await count(page, cmd)) === 4, 5000, `${cmd} a fourth time`);
      await page.waitForTimeout(50);
      assert.deepEqual(await cells(page, "table"), before, button);
    }
    assert.equal(await page.locator(".logpanel.open").count(), 0);
    assert.deepEqual(await newLines(page), []);
    assert.deepEqual(page.problems, []);
  });
});

describe("rows of an ended session", () => {
  test("a list that arrives after sign-out is dropped", async () => {
    const page = await signedIn(Object.fromEntries(QUIET.map(([, cmd]) => [cmd, { hold: true }])));
    for (const [button, cmd] of QUIET) {
      await tab(page, button);
      await until(async () => (await count(page, cmd)) === 1);
    }
    await page.click("text=Sign out");
    await page.waitForSelector("#password");
    for (const [, cmd, rows] of QUIET) await release(page, cmd, { reply: rows });
    await page.fill("#password", "pw");
    await page.click("button.primary");
    await idle(page);
    for (const [button, cmd, , , cell] of QUIET) {
      await tab(page, button);
      await until(async () => (await count(page, cmd)) === 2);
      assert.equal(await page.locator(`td:text-is('${cell}')`).count(), 0, cmd);
    }
  });

  test("signing in to another server shows none of the old server's rows; the same server keeps them", async () => {
    const page = await signedIn({
      list_service_tokens: [{ reply: TOKENS }, { hold: true }],
      list_triggers: [{ reply: TRIGGERS }, { hold: true }],
      list_audit: [{ reply: AUDIT }, { hold: true }],
      list_registrations: [{ reply: [REG_A] }, { reply: [REG_A] }, { hold: true }],
      list_denied_ips: [{ reply: DENIED }, { reply: DENIED }, { hold: true }],
    });
    for (const [button, , , , cell] of QUIET) {
      await tab(page, button);
      await page.waitForSelector(`td:text-is('${cell}')`);
    }
    // The same server again: the rows stay (the tab reloads them when pressed).
    await signOutAndIn(page);
    assert.equal(await page.locator("td:text-is('system')").count(), 1);
    assert.equal(await page.textContent(".badge"), "1");

    // Another server: nothing of the first one, also while its own lists are still on the way.
    await page.click("text=Sign out");
    await page.waitForSelector("#password");
    await page.fill("#server", OTHER);
    await page.fill("#password", "pw");
    await page.click("button.primary");
    await page.waitForSelector(".toolbar");
    await until(async () => (await count(page, "list_registrations")) === 3);
    assert.equal(await page.locator(".badge").count(), 0);
    assert.equal(await page.textContent(".panehdr .hdrlabel"), "Audit log — 0 most recent");
    for (const [button, , , , cell] of QUIET) {
      await tab(page, button);
      assert.equal(await page.locator(`td:text-is('${cell}')`).count(), 0, button);
    }
    await tab(page, "Access");
    assert.deepEqual(await cells(page, "table.registrations"), [["No pending sign-ups."]]);
    assert.deepEqual(await cells(page, "table.deniedips"), [["No blocked IPs."]]);
    const last = (await calls(page)).at(-1);
    assert.equal(last.args.server, OTHER);
  });
});
