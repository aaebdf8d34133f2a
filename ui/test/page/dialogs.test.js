// The keyboard in the page's dialogs, the same for every one of them, against a stand-in for
// the shell's bridge: the first text field (else the closing button) takes focus, so that keys
// pressed at once change nothing; Tab and Shift+Tab go round inside the
// dialog, focus goes back to the control that opened it, and the dialogs have no keyboard
// shortcuts: Escape does not close one and Enter in a field does not save. Then Enter in the
// inline Issue Token form, which is not a dialog and does issue.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { calls, until, usePages } from "./harness.js";
import { DEPOTS, GROUPS, USERS, named, openTab, signedInPage } from "./management.js";

const pages = usePages();
const open = (options) => signedInPage(pages.browser, pages.url, options);

// Pages that the tests of one group share (signed in once), each test leaving no dialog open
// and no command held.
function sharedPage(options) {
  let page = null;
  return async () => {
    page ??= open({ ...options, shared: true });
    const shown = await page;
    await shown.evaluate(() => {
      while (window.__bridge.release());
      document.querySelector(".overlay")?.click();
    });
    await shown.waitForSelector(".overlay", { state: "detached" });
    await shown.waitForSelector(".toolbar button:text-is('Refresh'):not([disabled])");
    return shown;
  };
}
const hold = (page, command) => page.evaluate((c) => (window.__bridge.script[c] = { hold: true }), command);
const sent = async (page, command) => (await named(page, command)).length;

// Each dialog: the tab and the control that open it, what takes focus (a field's #id, else a
// button's text), the text of its closing button, and (for a dialog with a primary button) a single-line field to press
// Enter in, what makes the primary button enabled, and the command it sends.
const DIALOGS = [
  {
    name: "New User",
    tab: "👥 Users & Groups",
    opener: ".pane.users button.new",
    first: "#nu-email",
    close: "Cancel",
    enter: "#nu-name",
    ready: [
      ["#nu-email", "new@example.com"],
      ["#nu-password", "pw-123"],
    ],
    command: "create_user",
  },
  {
    name: "Edit User",
    tab: "👥 Users & Groups",
    opener: `.pane.users tbody tr:has(td:text-is("${USERS[1].email}")) button:text-is("Edit")`,
    first: "#eu-email",
    close: "Cancel",
    enter: "#eu-password",
    ready: [["#eu-password", "new-secret"]],
    command: "update_user",
  },
  {
    name: "New Group",
    tab: "👥 Users & Groups",
    opener: ".pane.groups button.new",
    first: "#ng-name",
    close: "Cancel",
    enter: "#ng-name",
    ready: [["#ng-name", "ops"]],
    command: "create_group",
  },
  {
    name: "Members",
    tab: "👥 Users & Groups",
    opener: `.pane.groups tbody tr:has(td:text-is("${GROUPS[0].name}")) button`,
    first: "Done",
    close: "Done",
  },
  {
    name: "Grant Permission",
    tab: "🔑 Permissions",
    opener: "button.new:text-is('Grant…')",
    first: "#gr-path",
    close: "Cancel",
    enter: "#gr-path",
    ready: [
      ["#gr-principal", USERS[0].id],
      ["#gr-depot", DEPOTS[0].id],
    ],
    command: "grant",
  },
  {
    name: "New Depot",
    tab: "🗄 Depots",
    opener: "button.new:text-is('New Depot')",
    first: "#nd-name",
    close: "Cancel",
    enter: "#nd-name",
    ready: [["#nd-name", "art"]],
    command: "create_depot",
  },
];

// Marks the opener so that the test can tell later whether focus came back to it.
async function openDialog(page, dialog, { focusOpener = true } = {}) {
  await openTab(page, dialog.tab);
  const opener = page.locator(dialog.opener).first();
  await page.evaluate(() => document.querySelectorAll("[data-opener]").forEach((e) => e.removeAttribute("data-opener")));
  await opener.evaluate((element) => element.setAttribute("data-opener", ""));
  if (focusOpener) await opener.click();
  // As an engine that does not focus a button when it is clicked.
  else
    await opener.evaluate((element) => {
      element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      element.click();
    });
  await page.waitForSelector(".modal .mhead");
}

const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return {
      id: e.id,
      text: e.tagName === "BUTTON" ? e.textContent : "",
      inModal: !!e.closest(".modal"),
      opener: e.hasAttribute("data-opener"),
    };
  });

// Every control of the open dialog that Tab should reach, in order, as [id or button text].
const dialogControls = (page) =>
  page.$$eval(".modal button, .modal input, .modal select, .modal textarea", (list) =>
    list.filter((e) => !e.disabled && e.getClientRects().length > 0).map((e) => e.id || e.textContent),
  );
const mark = (f) => f.id || f.text;
const firstMark = (dialog) => dialog.first.replace(/^#/, "");

describe("dialog keyboard", () => {
  const moving = sharedPage();
  for (const dialog of DIALOGS) {
    test(`${dialog.name}: focus on open, Tab round both ways, Escape does not close, focus back`, async () => {
      const page = await moving();
      await openDialog(page, dialog);
      assert.equal(mark(await focused(page)), firstMark(dialog), "the first text field, else the closing button, has focus");

      const controls = await dialogControls(page);
      assert.ok(controls.length >= 2, JSON.stringify(controls));
      const start = controls.indexOf(firstMark(dialog));
      assert.ok(start >= 0, JSON.stringify(controls));
      const forward = [];
      for (let i = 0; i < controls.length; i += 1) {
        await page.keyboard.press("Tab");
        const f = await focused(page);
        assert.ok(f.inModal, `Tab ${i + 1} left the dialog`);
        forward.push(mark(f));
      }
      // From the focused control, Tab visits the others in order, round past the last to the
      // first, and comes back to it.
      assert.deepEqual(forward, [...controls.slice(start + 1), ...controls.slice(0, start + 1)]);
      // Every dialog's first control is a field with an id.
      await page.focus(`.modal #${controls[0]}`);
      await page.keyboard.press("Shift+Tab");
      assert.equal(mark(await focused(page)), controls[controls.length - 1], "Shift+Tab from the first goes to the last");
      await page.keyboard.press("Tab");
      assert.equal(mark(await focused(page)), controls[0], "Tab from the last goes to the first");

      await page.keyboard.press("Escape");
      await page.waitForTimeout(50);
      assert.equal(await page.locator(".modal").count(), 1, "Escape leaves the dialog open");
      await page.click(`.modal button:text-is("${dialog.close}")`);
      await page.waitForSelector(".overlay", { state: "detached" });
      assert.ok((await focused(page)).opener, "focus is back on the control that opened the dialog");
      assert.deepEqual(page.problems, []);
    });
  }

  test("focus goes back to the opener also when pressing it did not focus it", async () => {
    const page = await moving();
    await openDialog(page, DIALOGS[0], { focusOpener: false });
    assert.equal(mark(await focused(page)), "nu-email");
    await page.click(`.modal button:text-is("Cancel")`);
    await page.waitForSelector(".overlay", { state: "detached" });
    assert.ok((await focused(page)).opener);
  });

  test("Shift+Tab as WebKitGTK reports it (key Unidentified, code Tab) goes round too", async () => {
    const page = await moving();
    await openDialog(page, DIALOGS[4]);
    await page.focus("#gr-kind");
    await page.evaluate(() =>
      document.activeElement.dispatchEvent(
        new KeyboardEvent("keydown", { key: "Unidentified", code: "Tab", keyCode: 9, shiftKey: true, bubbles: true, cancelable: true }),
      ),
    );
    assert.equal(mark(await focused(page)), "Cancel");
  });
});

// Keys that move through or pick in a control, pressed right after a dialog opens, reach no
// control that applies what it shows (such as the members dialog's sync scope): nothing is sent.
describe("dialog keyboard: keys right after opening", () => {
  const keyed = sharedPage();
  const KEYS = ["ArrowDown", "ArrowUp", "Home", "End", "ArrowDown", "s", "g"];
  for (const dialog of DIALOGS) {
    test(`${dialog.name}: ${KEYS.join(", ")} send nothing`, async () => {
      const page = await keyed();
      await openDialog(page, dialog);
      await page.waitForTimeout(50);
      const before = (await calls(page)).length;
      for (const key of KEYS) await page.keyboard.press(key);
      await page.waitForTimeout(100);
      assert.deepEqual((await calls(page)).slice(before), [], "no call reached the bridge");
      assert.equal(await page.locator(".modal").count(), 1, "the dialog stays open");
    });
  }
});

describe("dialog keyboard: Enter", () => {
  const entering = sharedPage();
  for (const dialog of DIALOGS.filter((d) => d.enter)) {
    test(`${dialog.name}: Enter in a field saves nothing, even with the primary button enabled`, async () => {
      const page = await entering();
      await hold(page, dialog.command);
      const before = await sent(page, dialog.command);
      await openDialog(page, dialog);
      for (const [field, value] of dialog.ready) {
        if ((await page.locator(field).evaluate((e) => e.tagName)) === "SELECT") await page.selectOption(field, value);
        else await page.fill(field, value);
      }
      await page.waitForSelector('.modal [data-dialog="primary"]:not([disabled])');
      await page.focus(dialog.enter);
      await page.keyboard.press("Enter");
      await page.waitForTimeout(50);
      assert.equal(await sent(page, dialog.command), before, "Enter sends nothing");
      assert.equal(await page.locator(".modal").count(), 1, "the dialog stays open");
      // The button itself still saves.
      await page.click('.modal [data-dialog="primary"]');
      await until(async () => (await sent(page, dialog.command)) === before + 1, 5000, dialog.command);
    });
  }
});

describe("Issue Token form keyboard", () => {
  const tokens = sharedPage({
    answers: {
      list_service_tokens: { reply: [] },
      issue_service_token: { reply: { id: "t9", name: "ci-runner", token: "s3cr3t", expires_at: null } },
    },
  });
  const FIELD = 'input[placeholder="token name (e.g. jenkins-builder)"]';
  const CASES = [
    ["an empty name", "", 0],
    ["a typed name", "ci-runner", 1],
  ];
  for (const [what, name, count] of CASES) {
    test(`Enter with ${what} sends ${count} issue`, async () => {
      const page = await tokens();
      await openTab(page, "🤖 CI Tokens");
      const before = await named(page, "issue_service_token");
      await page.fill(FIELD, name);
      await page.press(FIELD, "Enter");
      await page.waitForTimeout(100);
      const issued = (await named(page, "issue_service_token")).slice(before.length);
      assert.equal(issued.length, count);
      if (count) assert.equal(issued[0].args.name, name);
    });
  }

  test("Enter while a change runs sends nothing", async () => {
    const page = await tokens();
    await hold(page, "issue_service_token");
    await openTab(page, "🤖 CI Tokens");
    const before = await sent(page, "issue_service_token");
    await page.fill(FIELD, "first");
    await page.press(FIELD, "Enter");
    await until(async () => (await sent(page, "issue_service_token")) === before + 1, 5000, "the issue");
    await page.press(FIELD, "Enter");
    await page.waitForTimeout(100);
    assert.equal(await sent(page, "issue_service_token"), before + 1);
  });
});
