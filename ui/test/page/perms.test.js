// The Permissions tab with its grant dialog, and the Depots tab, against a stand-in for the
// shell's bridge.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { until, usePages } from "./harness.js";
import {
  AUTH,
  DEPOTS,
  GROUPS,
  HOSTILE,
  PERMISSIONS,
  USERS,
  boxes,
  idle,
  logLines,
  named,
  openTab,
  pressRefresh,
  rowTexts,
  signedInPage,
} from "./management.js";

const pages = usePages();

const open = (options) => signedInPage(pages.browser, pages.url, options);
const logHas = (page, line) => until(async () => (await logLines(page)).includes(line), 10000, `the log line ${line}`);
const dialogOpen = async (page) => (await page.locator(".modal .mhead").count()) > 0;
const options = (page, select) => page.locator(`${select} option`).evaluateAll((list) => list.map((o) => [o.value, o.textContent]));
const [tim, ann] = USERS;
const [devs, art] = GROUPS;
const [main, assets] = DEPOTS;

describe("Permissions tab", () => {
  test("rows: position, level (no access for a deny), kind, names or the start of the id, path scope", async () => {
    const page = await open();
    await openTab(page, "🔑 Permissions");
    assert.equal(await page.textContent(".pane.full .hdrlabel"), "Protections — 3 grants");
    assert.deepEqual(await page.locator(".pane.full th").allTextContents(), ["#", "Access Level", "Type", "Principal", "Depot", "Path scope", ""]);
    assert.deepEqual(await rowTexts(page, ".pane.full"), [
      ["1", "write", "user", tim.email, main.name, "(whole depot)", "✕"],
      ["2", "no access", "group", art.name, assets.name, "Content/Raw/", "✕"],
      ["3", "a b", "user", "99999999", "88888888", "(whole depot)", "✕"],
    ]);
    const classes = await page
      .locator(".pane.full tbody tr")
      .evaluateAll((rows) => rows.map((r) => [r.className, r.cells[0].className, r.querySelector(".lvl").className, r.cells[5].className]));
    assert.deepEqual(classes, [
      ["", "muted", "lvl write", "mono"],
      ["denyrow", "muted", "lvl noaccess", "mono"],
      ["", "muted", "lvl ab", "mono"],
    ]);
    assert.equal(await page.getAttribute(".pane.full tbody button", "class"), "danger");
    assert.deepEqual(page.problems, []);
  });

  test("an empty list: the count 0 and the placeholder row", async () => {
    const page = await open({ answers: { list_permissions: { reply: [] } } });
    await openTab(page, "🔑 Permissions");
    assert.equal(await page.textContent(".pane.full .hdrlabel"), "Protections — 0 grants");
    assert.deepEqual(await rowTexts(page, ".pane.full"), [["No grants yet — click Grant…"]]);
    assert.equal(await page.getAttribute(".pane.full td.empty", "colspan"), "7");
  });

  test("✕ removes at once, without asking; a failure is logged alone", async () => {
    const page = await open({ answers: { delete_permission: [{ reply: null }, { error: "server error 404: gone" }] } });
    await openTab(page, "🔑 Permissions");
    const seen = boxes(page);
    await page.locator(".pane.full tbody tr").nth(1).locator("button").click();
    await logHas(page, "Removed permission.");
    await idle(page);
    assert.deepEqual((await named(page, "delete_permission"))[0].args, { ...AUTH, id: PERMISSIONS[1].id });
    assert.equal((await named(page, "list_permissions")).length, 2);
    await page.locator(".pane.full tbody tr").nth(0).locator("button").click();
    await logHas(page, "server error 404: gone");
    assert.equal((await named(page, "list_permissions")).length, 2, "no reload after a failure");
    assert.equal(seen.length, 0);
  });
});

describe("grant dialog", () => {
  test("fields, options and Grant enabling; the kind keeps each choice", async () => {
    const page = await open();
    await openTab(page, "🔑 Permissions");
    await page.click("button.new:text-is('Grant…')");
    assert.equal(await page.textContent(".mhead"), "Grant Permission");
    assert.deepEqual(await page.locator(".mform > label").allTextContents(), [
      "Principal",
      "Depot",
      "Level",
      "Path scope",
      "No access",
      " Deny (exclude this path — overrides broader grants)",
    ]);
    assert.equal(await page.getAttribute("#gr-path", "placeholder"), "(optional) e.g. Plugins/Ferrule/Source/  — blank = whole depot");
    assert.equal(await page.getAttribute("#gr-path", "spellcheck"), "false");
    assert.deepEqual(await options(page, "#gr-kind"), [
      ["user", "user"],
      ["group", "group"],
    ]);
    assert.deepEqual(await options(page, "#gr-principal"), [["", "choose…"], ...USERS.map((u) => [u.id, u.email])]);
    assert.deepEqual(await options(page, "#gr-depot"), [["", "choose…"], ...DEPOTS.map((d) => [d.id, d.name])]);
    assert.deepEqual(
      await options(page, "#gr-level"),
      ["list", "read", "write", "admin"].map((l) => [l, l]),
    );
    assert.equal(await page.inputValue("#gr-level"), "read");
    assert.deepEqual(await page.locator(".mfoot button").allTextContents(), ["Grant", "Cancel"]);
    const grant = ".mfoot .primary";
    assert.equal(await page.isDisabled(grant), true);
    await page.selectOption("#gr-principal", ann.id);
    assert.equal(await page.isDisabled(grant), true, "no depot yet");
    await page.selectOption("#gr-depot", assets.id);
    assert.equal(await page.isDisabled(grant), false);
    await page.selectOption("#gr-kind", "group");
    assert.deepEqual(await options(page, "#gr-principal"), [["", "choose…"], ...GROUPS.map((g) => [g.id, g.name])]);
    assert.equal(await page.inputValue("#gr-principal"), "");
    assert.equal(await page.isDisabled(grant), true, "no group chosen");
    await page.selectOption("#gr-principal", devs.id);
    await page.selectOption("#gr-kind", "user");
    assert.equal(await page.inputValue("#gr-principal"), ann.id);
    assert.equal(await page.isDisabled(grant), false);
    await page.selectOption("#gr-kind", "group");
    assert.equal(await page.inputValue("#gr-principal"), devs.id);
    await page.check(".cbrow input");
    assert.equal(await page.isDisabled("#gr-level"), true, "the level is kept but not chosen while denying");
    assert.equal(await page.inputValue("#gr-level"), "read");
  });

  test("what Grant sends: path trimmed or null, the level also with deny; kept values after success and failure", async () => {
    const NEW_ID = "c4444444-4444-4444-8444-444444444444";
    const page = await open({
      answers: { grant: [{ reply: NEW_ID }, { reply: NEW_ID }, { error: "server error 400: bad level" }, { reply: NEW_ID }] },
    });
    await openTab(page, "🔑 Permissions");
    const cases = [
      [{ kind: "user", principal: tim.id, depot: main.id, level: "write", path: "  Src/Game/  ", deny: false }, "Src/Game/", "Granted write."],
      [{ kind: "group", principal: art.id, depot: assets.id, level: "admin", path: "   ", deny: true }, null, "Added no-access exclusion."],
      [{ kind: "user", principal: tim.id, depot: main.id, level: "list", path: "", deny: false }, null, "server error 400: bad level"],
    ];
    let grants = 0;
    for (const [form, path, line] of cases) {
      if (!(await dialogOpen(page))) await page.click("button.new:text-is('Grant…')");
      await page.selectOption("#gr-kind", form.kind);
      await page.selectOption("#gr-principal", form.principal);
      await page.selectOption("#gr-depot", form.depot);
      await page.selectOption("#gr-level", form.level);
      await page.fill("#gr-path", form.path);
      await page.setChecked(".cbrow input", form.deny);
      await page.click(".mfoot .primary");
      grants += 1;
      await logHas(page, line);
      await idle(page);
      assert.deepEqual((await named(page, "grant"))[grants - 1].args, {
        ...AUTH,
        principalKind: form.kind,
        principalId: form.principal,
        depot: form.depot,
        level: form.level,
        path,
        deny: form.deny,
      });
      const failed = line.startsWith("server error");
      assert.equal(await dialogOpen(page), failed, line);
      if (!failed) {
        // Reopened: the same choices, an empty path and the deny box clear.
        await page.click("button.new:text-is('Grant…')");
        assert.equal(await page.inputValue("#gr-kind"), form.kind);
        assert.equal(await page.inputValue("#gr-principal"), form.principal);
        assert.equal(await page.inputValue("#gr-depot"), form.depot);
        assert.equal(await page.inputValue("#gr-level"), form.level);
        assert.equal(await page.inputValue("#gr-path"), "");
        assert.equal(await page.isChecked(".cbrow input"), false);
      } else {
        assert.equal(await page.inputValue("#gr-path"), form.path);
      }
    }
    assert.equal((await named(page, "list_permissions")).length, 3, "a reload per successful grant");
  });

  test("a chosen user or depot that is gone stays shown and is what Grant sends", async () => {
    const page = await open({ answers: { grant: { reply: "c5555555-5555-4555-8555-555555555555" } } });
    await openTab(page, "🔑 Permissions");
    await page.click("button.new:text-is('Grant…')");
    await page.selectOption("#gr-principal", ann.id);
    await page.selectOption("#gr-depot", assets.id);
    await page.evaluate(
      ([users, depots]) => {
        window.__bridge.script.list_users = { reply: users };
        window.__bridge.script.list_depots = { reply: depots };
      },
      [[tim], [main]],
    );
    await pressRefresh(page);
    await until(async () => (await page.locator("#gr-depot option").count()) === 3, 10000, "the depot list to change");
    await idle(page);
    assert.equal(await page.inputValue("#gr-principal"), ann.id);
    assert.deepEqual((await options(page, "#gr-principal")).at(-1), [ann.id, ann.id.slice(0, 8)]);
    assert.equal(await page.inputValue("#gr-depot"), assets.id);
    assert.deepEqual(await options(page, "#gr-depot"), [
      ["", "choose…"],
      [main.id, main.name],
      [assets.id, assets.id.slice(0, 8)],
    ]);
    await page.click(".mfoot .primary");
    await logHas(page, "Granted read.");
    const sent = (await named(page, "grant"))[0].args;
    assert.equal(sent.principalId, ann.id);
    assert.equal(sent.depot, assets.id);
  });

  test("the Home tab's link switches to Permissions and opens the dialog", async () => {
    const page = await open();
    await page.click("button.link:text-is('🔑 Grant permission')");
    assert.equal(await page.textContent(".tabs button.active"), "🔑 Permissions");
    assert.equal(await page.textContent(".mhead"), "Grant Permission");
  });
});

describe("Depots tab", () => {
  test("rows, an empty repository cell, the header and the right-aligned button cell", async () => {
    const page = await open();
    await openTab(page, "🗄 Depots");
    assert.equal(await page.textContent(".pane.full .hdrlabel"), "Depots — 2");
    assert.deepEqual(await page.locator(".pane.full th").evaluateAll((cells) => cells.map((c) => [c.textContent, c.className])), [
      ["Depot", ""],
      ["Vorn Repo", ""],
      ["", "ar"],
    ]);
    assert.deepEqual(await rowTexts(page, ".pane.full"), [
      [main.name, "main-repo", "Remove"],
      [assets.name, "", "Remove"],
    ]);
    const cells = await page.locator(".pane.full tbody tr:first-child td").evaluateAll((list) => list.map((c) => c.className));
    assert.deepEqual(cells, ["", "mono small", "rowbtn ar"]);
  });

  test("an empty list: the count 0 and the placeholder row", async () => {
    const page = await open({ answers: { list_depots: { reply: [] } } });
    await openTab(page, "🗄 Depots");
    assert.equal(await page.textContent(".pane.full .hdrlabel"), "Depots — 0");
    assert.deepEqual(await rowTexts(page, ".pane.full"), [["No depots yet — click New Depot"]]);
    assert.equal(await page.getAttribute(".pane.full td.empty", "colspan"), "3");
  });

  test("New Depot: the name as typed with no repository, kept on close and on failure, emptied on success", async () => {
    const created = { id: "d3333333-3333-4333-8333-333333333333", name: "   ", depot_type: "static", vorn_repo: "srv-made" };
    const page = await open({
      answers: {
        create_depot: [{ error: "server error 409: exists" }, { reply: created }],
        list_depots: [{ reply: DEPOTS }, { reply: [...DEPOTS, created] }],
      },
    });
    await openTab(page, "🗄 Depots");
    await page.click("button.new:text-is('New Depot')");
    assert.equal(await page.textContent(".mhead"), "New Depot");
    assert.equal(await page.textContent(".mform label"), "Depot name");
    assert.equal(await page.isDisabled(".mfoot .primary"), true);
    await page.fill("#nd-name", "   ");
    await page.mouse.click(5, 5);
    await page.click("button.new:text-is('New Depot')");
    assert.equal(await page.inputValue("#nd-name"), "   ");
    await page.click(".mfoot .primary");
    await logHas(page, "server error 409: exists");
    assert.equal(await dialogOpen(page), true);
    await page.click(".mfoot .primary");
    await logHas(page, "Created depot.");
    await idle(page);
    assert.equal(await dialogOpen(page), false);
    assert.deepEqual(
      (await named(page, "create_depot")).map((c) => c.args),
      [
        { ...AUTH, name: "   ", vornRepo: null },
        { ...AUTH, name: "   ", vornRepo: null },
      ],
    );
    assert.deepEqual((await rowTexts(page, ".pane.full")).at(-1), ["   ", "srv-made", "Remove"]);
    await page.click("button.new:text-is('New Depot')");
    assert.equal(await page.inputValue("#nd-name"), "");
  });

  test("Remove asks first: Cancel sends and logs nothing, OK removes and reloads", async () => {
    const page = await open({ answers: { delete_depot: { reply: null } } });
    await openTab(page, "🗄 Depots");
    const seen = boxes(page, [false, true]);
    const logBefore = await logLines(page);
    await page.locator(".pane.full tbody tr").first().locator("button").click();
    await until(async () => seen.length === 1, 10000, "the question");
    assert.deepEqual(seen[0], { type: "confirm", message: "Remove depot main? (The backing Vorn repo is left intact.)", value: "" });
    assert.equal((await named(page, "delete_depot")).length, 0);
    assert.deepEqual(await logLines(page), logBefore);
    await page.locator(".pane.full tbody tr").first().locator("button").click();
    await logHas(page, "Removed depot main.");
    await idle(page);
    assert.deepEqual(
      (await named(page, "delete_depot")).map((c) => c.args),
      [{ ...AUTH, id: main.id }],
    );
    assert.equal((await named(page, "list_depots")).length, 2);
  });

  test("names with markup are shown as text", async () => {
    const page = await open({
      answers: {
        list_depots: { reply: [{ ...main, name: HOSTILE, vorn_repo: HOSTILE }] },
        list_permissions: { reply: [{ ...PERMISSIONS[0], level: HOSTILE, path: HOSTILE, principal_kind: HOSTILE }] },
        list_groups: { reply: [{ ...devs, id: tim.id, name: HOSTILE }] },
      },
    });
    await openTab(page, "🗄 Depots");
    assert.deepEqual(await rowTexts(page, ".pane.full"), [[HOSTILE, HOSTILE, "Remove"]]);
    const seen = boxes(page, [false]);
    await page.locator(".pane.full tbody button").click();
    await until(async () => seen.length === 1, 10000, "the question");
    assert.equal(seen[0].message, `Remove depot ${HOSTILE}? (The backing Vorn repo is left intact.)`);
    await openTab(page, "🔑 Permissions");
    assert.deepEqual(await rowTexts(page, ".pane.full"), [["1", HOSTILE, HOSTILE, HOSTILE, HOSTILE, HOSTILE, "✕"]]);
    assert.match(await page.getAttribute(".lvl", "class"), /^lvl [A-Za-z0-9_-]+$/);
    await page.click("button.new:text-is('Grant…')");
    assert.deepEqual((await options(page, "#gr-depot")).at(-1), [main.id, HOSTILE]);
    assert.equal(await page.locator("img").count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(page.problems, []);
  });
});
