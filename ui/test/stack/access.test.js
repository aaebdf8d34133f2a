// The Access, CI Tokens, Triggers and Audit tabs through the whole stack: the built page from
// `console-bridge --http`, the real commands and client, and fake-vorn keeping the changes.
//   CONSOLE_BRIDGE=…/console-bridge FAKE_VORN=…/fake-vorn node --test test/stack/access.test.js
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { logLines, until } from "../page/harness.js";
import { ADMIN, ipc, skip, useStack } from "./stack.js";

// Times are read in a zone far from UTC (the browser starts in before()), so that a time shown
// in UTC, or read as milliseconds, cannot pass.
process.env.TZ = "Asia/Tokyo";

const WAIT = 15000;
const stack = useStack();

const tab = (page, text) => page.click(`.tabs button:has-text('${text}')`);
const idle = (page) => page.waitForSelector(".toolbar button.ghost:text-is('Refresh'):not([disabled])", { timeout: WAIT });
const cells = (page, selector) =>
  page.locator(`${selector} tbody tr`).evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
const row = (selector, text) => `${selector} tbody tr:has(td:text-is('${text}'))`;

// The log lines written since `from` lines, once there are `n` of them.
async function linesAfter(page, from, n, what) {
  await until(async () => (await logLines(page)).length >= from + n, WAIT, what);
  return (await logLines(page)).slice(from);
}

// Answers every confirmation with what `answer()` says at the time; returns the questions asked.
function confirmations(page, answer) {
  const questions = [];
  page.on("dialog", (d) => {
    questions.push(d.message());
    return answer() ? d.accept() : d.dismiss();
  });
  return questions;
}

describe("access, tokens, triggers and audit through the stack", { skip }, () => {
  test("approve one sign-up, deny the other, un-block an address", async () => {
    const { page, problems, context } = await stack.signedInPage();
    const from = (await logLines(page)).length;
    const before = await stack.call("list_registrations");
    const approved = before.find((r) => r.created_ip === null);
    const denied = before.find((r) => typeof r.created_ip === "string");
    assert.ok(approved && denied, JSON.stringify(before));
    const [blocked] = await stack.call("list_denied_ips");
    assert.ok(blocked, "a seeded blocked address");

    assert.equal(await page.textContent(".badge"), String(before.length));
    await tab(page, "Access");
    await page.waitForSelector(row("table.registrations", approved.email));
    await page.click(`${row("table.registrations", approved.email)} button:text-is('✓ Approve')`);
    assert.deepEqual(await linesAfter(page, from, 1, "the approval"), ["Approved — user can now sign in."]);
    await idle(page);
    await page.click(`${row("table.registrations", denied.email)} button:text-is('✕ Deny')`);
    assert.deepEqual(await linesAfter(page, from, 2, "the denial"), ["Approved — user can now sign in.", "Denied — IP blocked."]);
    await idle(page);

    assert.deepEqual(
      await stack.call("list_registrations"),
      before.filter((r) => r.id !== approved.id && r.id !== denied.id),
    );
    const users = await stack.call("list_users");
    assert.ok(
      users.some((u) => u.email === approved.email && u.status === "active"),
      "the approved sign-up is a user",
    );
    assert.ok(!users.some((u) => u.email === denied.email), "the denied one is not");
    assert.ok(
      (await stack.call("list_denied_ips")).some((d) => d.ip === denied.created_ip),
      "the denied sign-up's address is blocked",
    );
    await until(async () => (await page.locator(".badge").count()) === 0, WAIT, "the badge to go");
    assert.deepEqual(await cells(page, "table.registrations"), [["No pending sign-ups."]]);

    await page.click(`${row("table.deniedips", blocked.ip)} button:text-is('Un-block')`);
    assert.equal((await linesAfter(page, from, 3, "the un-block"))[2], "Un-blocked IP.");
    await idle(page);
    const deniedIps = await stack.call("list_denied_ips");
    assert.ok(!deniedIps.some((d) => d.ip === blocked.ip), "the address is no longer blocked");
    await until(async () => (await page.locator(row("table.deniedips", blocked.ip)).count()) === 0, WAIT, "the un-blocked row to go");
    assert.deepEqual(
      (await cells(page, "table.deniedips")).map(([ip]) => ip),
      deniedIps.map((d) => d.ip),
    );
    assert.equal((await logLines(page)).length, from + 3);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a service token is shown once, in its box only; revoking asks first", async () => {
    const { page, problems, context } = await stack.signedInPage();
    const consoleText = [];
    page.on("console", (m) => consoleText.push(m.text()));
    let accept = false;
    const questions = confirmations(page, () => accept);
    const name = "stack-builder";
    await tab(page, "CI Tokens");
    await page.waitForSelector("td:text-is('build-agent')", { timeout: WAIT });
    const from = (await logLines(page)).length;

    await page.fill("input[placeholder='token name (e.g. jenkins-builder)']", name);
    await page.click("button:text-is('Issue token')");
    await page.waitForSelector(".tokenbox", { timeout: WAIT });
    await idle(page);
    assert.deepEqual(await linesAfter(page, from, 1, "the issue"), ["Issued service token."]);
    assert.equal(await page.textContent(".tokenbox .hdrlabel"), `New token "${name}" — copy now, it won't be shown again:`);
    const secret = await page.inputValue(".tokenbox textarea");
    assert.match(secret, /^vst_[0-9a-f]{48}$/);
    const issued = (await stack.call("list_service_tokens")).find((t) => t.name === name);
    assert.equal(issued?.revoked, false);
    await page.waitForSelector(row("table", name), { timeout: WAIT });

    const everywhere = await page.evaluate(() => ({
      storage: JSON.stringify({ ...localStorage }),
      session: JSON.stringify({ ...sessionStorage }),
      log: [...document.querySelectorAll(".logrow")].map((r) => r.textContent).join("\n"),
      text: document.body.innerText,
      boxes: [...document.querySelectorAll("textarea, input")].filter((e) => e.value.includes("vst_")).length,
    }));
    assert.ok(!everywhere.storage.includes(secret), "not in local storage");
    assert.ok(!everywhere.session.includes(secret), "not in session storage");
    assert.ok(!everywhere.log.includes(secret), "not in the log");
    assert.ok(!everywhere.text.includes(secret), "not in the page's text");
    assert.equal(everywhere.boxes, 1, "in one box");
    assert.ok(!consoleText.some((t) => t.includes(secret)), "not in the console");

    // Revoke: dismissed does nothing; accepted revokes the row's token.
    const revoke = `${row("table", name)} button:text-is('Revoke')`;
    await page.click(revoke);
    await until(async () => questions.length === 1, WAIT, "the question");
    assert.equal(questions[0], "Revoke this service token? (Enforcement at the server is a follow-up; it stops being listed as active.)");
    await idle(page);
    assert.equal((await stack.call("list_service_tokens")).find((t) => t.id === issued.id).revoked, false);
    assert.equal((await logLines(page)).length, from + 1, "nothing logged after a dismissal");

    accept = true;
    await page.click(revoke);
    assert.equal((await linesAfter(page, from, 2, "the revocation"))[1], "Revoked token.");
    await idle(page);
    const after = await stack.call("list_service_tokens");
    assert.equal(after.find((t) => t.id === issued.id).revoked, true);
    assert.equal(after.find((t) => t.name === "build-agent").revoked, false, "only that token");
    await until(async () => (await page.locator(revoke).count()) === 0, WAIT, "the revoked row");
    assert.equal(await page.textContent(`${row("table", name)} td:nth-child(4)`), "revoked");

    // Signing out drops it.
    await page.click("text=Sign out");
    await page.waitForSelector("#password");
    assert.equal(await page.locator(".tokenbox").count(), 0);
    assert.ok(!(await page.evaluate(() => document.documentElement.outerHTML + JSON.stringify({ ...localStorage }))).includes(secret));
    await page.fill("#server", stack.fakeUrl);
    await page.fill("#user", ADMIN.email);
    await page.fill("#password", ADMIN.password);
    await page.press("#password", "Enter");
    await page.waitForSelector(".toolbar", { timeout: WAIT });
    await idle(page);
    await tab(page, "CI Tokens");
    await page.waitForSelector(row("table", name), { timeout: WAIT });
    assert.equal(await page.locator(".tokenbox").count(), 0);
    assert.equal(await page.evaluate(() => document.querySelectorAll("textarea").length), 0);
    assert.ok(!(await logLines(page)).some((l) => l.includes(secret)));
    assert.ok(!consoleText.some((t) => t.includes(secret)));
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a trigger with blank depot and glob is kept as null, switched off, and deleted after asking", async () => {
    const { page, problems, context } = await stack.signedInPage();
    let accept = false;
    const questions = confirmations(page, () => accept);
    const name = "stack-hook";
    await tab(page, "Triggers");
    await page.waitForSelector("td:text-is('notify-ci')", { timeout: WAIT });
    const from = (await logLines(page)).length;

    await page.fill("input[placeholder='validate-uassets']", ` ${name} `);
    await page.fill("input[placeholder='(optional) Content/**']", "   ");
    await page.fill(".mform input:nth-of-type(3)", " cmd:stack.sh ");
    assert.equal(await page.inputValue(".mform select:nth-of-type(2)"), "", "all depots");
    await page.click("button:text-is('Add trigger')");
    assert.deepEqual(await linesAfter(page, from, 1, "the creation"), ["Created trigger."]);
    await idle(page);
    const created = (await stack.call("list_triggers")).filter((t) => t.name === name);
    assert.equal(created.length, 1, JSON.stringify(created));
    const [trigger] = created;
    assert.equal(trigger.depot, null);
    assert.equal(trigger.path_glob, null);
    assert.equal(trigger.action, "cmd:stack.sh");
    assert.equal(trigger.event, "post-submit");
    assert.equal(trigger.enabled, true);
    await page.waitForSelector(row(".pane table", name), { timeout: WAIT });
    assert.deepEqual(await page.locator(`${row(".pane table", name)} td`).allTextContents(), [
      name,
      "post-submit",
      "all",
      "*",
      "cmd:stack.sh",
      "✓ enabled",
      "✕",
    ]);

    await page.click(`${row(".pane table", name)} button.link`);
    assert.equal((await linesAfter(page, from, 2, "the switch"))[1], "Disabled trigger.");
    await idle(page);
    assert.equal((await stack.call("list_triggers")).find((t) => t.id === trigger.id).enabled, false);
    await page.waitForSelector(`${row(".pane table", name)} button.link:text-is('✗ disabled')`, { timeout: WAIT });

    const remove = `${row(".pane table", name)} button.danger`;
    await page.click(remove);
    await until(async () => questions.length === 1, WAIT, "the question");
    assert.equal(questions[0], "Delete this trigger?");
    await idle(page);
    assert.ok(
      (await stack.call("list_triggers")).some((t) => t.id === trigger.id),
      "kept after a dismissal",
    );
    assert.equal((await logLines(page)).length, from + 2);

    accept = true;
    await page.click(remove);
    assert.equal((await linesAfter(page, from, 3, "the deletion"))[2], "Deleted trigger.");
    await idle(page);
    const left = await stack.call("list_triggers");
    assert.ok(!left.some((t) => t.id === trigger.id), "deleted");
    assert.ok(
      left.some((t) => t.name === "notify-ci"),
      "only that one",
    );
    await until(async () => (await page.locator(row(".pane table", name)).count()) === 0, WAIT, "the deleted row");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the audit tab shows the server's rows in its order, with local date-times", async () => {
    const { page, problems, context } = await stack.signedInPage();
    // The server's rows as they are after the page's sign-in, read with one token so that no
    // further sign-in row comes between.
    const token = await stack.token();
    await tab(page, "Audit");
    await page.waitForSelector("td:text-is('depot.create')", { timeout: WAIT });
    const rows = await ipc(stack.bridgeUrl, "list_audit", { server: stack.fakeUrl, token });
    assert.ok(rows.length >= 4, JSON.stringify(rows));
    assert.ok(rows.some((r) => r.action === "user.block") && rows.at(-1).action === "depot.create", "the seeds last");
    const locale = await page.evaluate(() => navigator.language);
    const when = (ts) => new Date(ts * 1000).toLocaleString(locale, { timeZone: "Asia/Tokyo" });
    const none = (v) => v ?? "";
    assert.equal(await page.textContent(".panehdr .hdrlabel"), `Audit log — ${rows.length} most recent`);
    assert.deepEqual(
      await cells(page, "table"),
      rows.map((r) => [when(r.ts), r.actor, r.action, none(r.target), none(r.detail), none(r.ip)]),
    );
    assert.deepEqual(problems, []);
    await context.close();
  });
});
