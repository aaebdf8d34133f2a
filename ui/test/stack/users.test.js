// Users & Groups, Permissions and Depots through the whole stack: the built page as
// `console-bridge --http` serves it, the real command layer, and fake-vorn over HTTPS. Every
// change the page makes is read back from the server beside it.
//   CONSOLE_BRIDGE=…/console-bridge FAKE_VORN=…/fake-vorn node --test test/stack/users.test.js
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { until } from "../page/harness.js";
import { boxes, idle, logLines, openTab, rowTexts } from "../page/management.js";
import { skip, useStack } from "./stack.js";

const WAIT = 15000;
// fake-vorn's seeds: "<8 x kind>-0000-4000-8000-<n in 12 digits>".
const seedId = (kind, n) => `${kind.repeat(8)}-0000-4000-8000-${String(n).padStart(12, "0")}`;
const ANN = { id: seedId("a", 2), email: "ann@example.com" };
const EVE = { id: seedId("a", 5), email: "eve@example.com", name: "Eve <img src=x onerror=alert(1)>" };
const BUILDERS = { id: seedId("b", 3), name: "builders" };
const ART = { id: seedId("c", 3), name: "art" };

const stack = useStack();

const rowWith = (page, scope, text) => page.locator(`${scope} tbody tr`, { has: page.locator(`td:text-is(${JSON.stringify(text)})`) });
const dialogOpen = async (page) => (await page.locator(".modal .mhead").count()) > 0;
const logHas = (page, line) => until(async () => (await logLines(page)).includes(line), WAIT, `the log line ${line}`);
const named = (seen, cmd) => seen.filter((c) => c.cmd === cmd);

async function openPage() {
  const opened = await stack.signedInPage();
  opened.page.setDefaultTimeout(WAIT);
  return opened;
}

describe("users, groups, permissions and depots through the stack", { skip }, () => {
  test("a new user with a temporary password; a ticket lifetime; a display name with markup stays text", async () => {
    const { page, seen, problems, context } = await openPage();
    try {
      const questions = boxes(page, [" 2 "]);
      await openTab(page, "👥 Users & Groups");

      // The seeded user named with markup: its name is the cell's text, no element made of it.
      await rowWith(page, ".pane.users", EVE.email).waitFor();
      assert.equal(await rowWith(page, ".pane.users", EVE.email).locator("td").first().textContent(), EVE.name);
      assert.equal(await page.locator("img").count(), 0);

      const email = "stack-temp@example.com";
      await page.click("button.new:text-is('New User')");
      await page.fill("#nu-email", email);
      await page.fill("#nu-name", "Stack Temp");
      await page.click("button.gen");
      const password = await page.inputValue("#nu-password");
      assert.match(password, /^[A-Za-z0-9]{12}$/);
      await page.click(".mfoot .primary");
      await page.waitForSelector(".tokenbox textarea");
      assert.equal(await page.inputValue(".tokenbox textarea"), password);
      assert.ok((await page.textContent(".tokenbox .hdrlabel")).includes(email));
      await logHas(page, "Created user.");
      await idle(page);
      const created = (await stack.call("list_users")).find((u) => u.email === email);
      assert.ok(created, "the server lists the new user");
      assert.equal(created.display_name, "Stack Temp");
      assert.ok(
        (await logLines(page)).every((l) => !l.includes(password)),
        "the log never holds the password",
      );
      const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
      assert.ok(!stored.includes(password), "nothing stores the password");
      await page.click(".mfoot button:text-is('Cancel')");
      assert.equal(await dialogOpen(page), false);

      // The ticket lifetime: the prompt's answer is trimmed and counted in days.
      await rowWith(page, ".pane.users", ANN.email).locator("button", { hasText: "Ticket…" }).click();
      await logHas(page, `Ticket lifetime for ${ANN.email}: 2 day(s). Applies at their next login.`);
      assert.equal(questions.length, 1);
      assert.equal(questions[0].type, "prompt");
      assert.ok(questions[0].message.startsWith(`Login ticket lifetime for ${ANN.email}.`), questions[0].message);
      assert.deepEqual(
        named(seen, "set_user_token_ttl").map((c) => [c.args.id, c.args.ttlSecs]),
        [[ANN.id, 172800]],
      );
      assert.ok(!(await logLines(page)).some((l) => /error/i.test(l)));
      assert.equal(await page.locator("img").count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test("members: add a user to a group and remove them again, as the server then lists them", async () => {
    const { page, problems, context } = await openPage();
    try {
      await openTab(page, "👥 Users & Groups");
      await rowWith(page, ".pane.groups", BUILDERS.name).locator("button", { hasText: "Members…" }).click();
      assert.equal(await page.textContent(".mhead"), `Members — ${BUILDERS.name}`);
      await page.waitForSelector(".mform .muted:text-is('No members yet.')");
      await page.selectOption("#mg-add", ANN.id);
      await page.click(".mform .row .primary");
      await logHas(page, "Added member.");
      await page.waitForSelector(`.membertable td:text-is("${ANN.email}")`);
      assert.deepEqual(
        (await stack.call("list_members", { group: BUILDERS.id })).map((u) => u.email),
        [ANN.email],
      );
      await page.click(".membertable button:text-is('Remove')");
      await logHas(page, "Removed member.");
      await page.waitForSelector(".mform .muted:text-is('No members yet.')");
      assert.deepEqual(await stack.call("list_members", { group: BUILDERS.id }), []);
      assert.equal(await dialogOpen(page), true, "membership changes leave the dialog open");
      await page.click(".mfoot button:text-is('Done')");
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test("a no-access grant on a path with spaces, trimmed, then removed", async () => {
    const { page, problems, context } = await openPage();
    try {
      const path = "Source/My Game/";
      const matches = (p) => p.principal_id === ANN.id && p.depot === ART.id && p.path === path;
      await openTab(page, "🔑 Permissions");
      await page.click("button.new:text-is('Grant…')");
      await page.selectOption("#gr-kind", "user");
      await page.selectOption("#gr-principal", ANN.id);
      await page.selectOption("#gr-depot", ART.id);
      await page.fill("#gr-path", `  ${path}  `);
      await page.check(".cbrow input");
      await page.click(".mfoot .primary");
      await logHas(page, "Added no-access exclusion.");
      await idle(page);
      assert.equal(await dialogOpen(page), false);
      const granted = (await stack.call("list_permissions")).filter(matches);
      assert.equal(granted.length, 1, "the server holds the trimmed path");
      assert.equal(granted[0].deny, true);
      assert.equal(granted[0].principal_kind, "user");

      const row = rowWith(page, ".pane.full", path);
      await row.waitFor();
      const [position, ...cells] = await row.locator("td").allTextContents();
      assert.match(position, /^\d+$/);
      assert.deepEqual(cells, ["no access", "user", ANN.email, ART.name, path, "✕"]);
      assert.equal(await row.getAttribute("class"), "denyrow");
      await row.locator("button").click();
      await logHas(page, "Removed permission.");
      await until(async () => (await row.count()) === 0, WAIT, "the row to go");
      assert.equal((await stack.call("list_permissions")).filter(matches).length, 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test("a depot created, then removed after its confirmation", async () => {
    const { page, problems, context } = await openPage();
    try {
      const name = "stack-depot";
      const questions = boxes(page, [true]);
      await openTab(page, "🗄 Depots");
      await page.click("button.new:text-is('New Depot')");
      await page.fill("#nd-name", name);
      await page.click(".mfoot .primary");
      await logHas(page, "Created depot.");
      await idle(page);
      assert.equal(await dialogOpen(page), false);
      const made = (await stack.call("list_depots")).filter((d) => d.name === name);
      assert.equal(made.length, 1, "the server lists the depot");
      const row = rowWith(page, ".pane.full", name);
      await row.waitFor();
      assert.equal((await rowTexts(page, ".pane.full")).filter((cells) => cells[0] === name).length, 1);

      await row.locator("button", { hasText: "Remove" }).click();
      await logHas(page, `Removed depot ${name}.`);
      assert.deepEqual([...questions], [{ type: "confirm", message: `Remove depot ${name}? (The backing Vorn repo is left intact.)`, value: "" }]);
      await until(async () => (await row.count()) === 0, WAIT, "the row to go");
      assert.ok(!(await stack.call("list_depots")).some((d) => d.name === name || d.id === made[0].id));
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
