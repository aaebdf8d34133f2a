// Overlapping loads of one list, against a stand-in for the shell's bridge: the reload after a
// change, both Refresh buttons and a dialog's own load of a list can run at the same time, and
// their answers can come in any order. The answer to the older request is held back until the
// newer one has been shown; once released, it must not put the older list back.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { until, usePages } from "./harness.js";
import { GROUPS, USERS, idle, named, openTab, pressRefresh, rowTexts, signedInPage } from "./management.js";

const pages = usePages();

const REG_A = { id: "55555555-5555-4555-8555-555555555555", email: "ann@example.com", display_name: "Ann", created_ip: "10.0.0.7" };
const REG_B = { id: "66666666-6666-4666-8666-666666666666", email: "bob@example.com", display_name: "Bob", created_ip: null };
const devs = GROUPS[0];

const firstCells = async (page, scope) => (await rowTexts(page, scope)).map((cells) => cells[0]);
const accessRefresh = (page) => page.click(".tabbody .panehdr button:text-is('Refresh')");
async function devsScope(page) {
  await page.locator(`.pane.groups tbody tr:has(td:text-is("${devs.name}")) button`).click();
  const scope = await page.inputValue("#mg-scope");
  await page.click(".mfoot button:text-is('Done')");
  return scope;
}

// Each case: the command, its older and newer answers, the tab, how the older and the newer
// request are started, and what the page shows of the list.
const CASES = [
  {
    what: "the users table, two presses of the tool bar's Refresh",
    command: "list_users",
    older: USERS.slice(0, 2),
    newer: USERS,
    tab: "👥 Users & Groups",
    startOlder: pressRefresh,
    startNewer: pressRefresh,
    shown: (page) => firstCells(page, ".pane.users"),
    expected: USERS.map((u) => u.display_name),
  },
  {
    what: "the pending sign-ups, two presses of the Access tab's Refresh",
    command: "list_registrations",
    older: [REG_A],
    newer: [REG_A, REG_B],
    tab: "🛂 Access",
    startOlder: accessRefresh,
    startNewer: accessRefresh,
    shown: (page) => firstCells(page, ".registrations"),
    expected: [REG_A.email, REG_B.email],
  },
  {
    what: "the groups, a Refresh and then a sync scope change, which loads them itself",
    command: "list_groups",
    older: GROUPS,
    newer: [{ ...devs, sync_scope: "source" }, ...GROUPS.slice(1)],
    tab: "👥 Users & Groups",
    startOlder: pressRefresh,
    async startNewer(page) {
      await page.locator(`.pane.groups tbody tr:has(td:text-is("${devs.name}")) button`).click();
      await page.selectOption("#mg-scope", "source");
      await idle(page);
      await page.click(".mfoot button:text-is('Done')");
    },
    shown: devsScope,
    expected: "source",
  },
];

describe("overlapping loads of one list", () => {
  for (const c of CASES) {
    test(`${c.what}: the older answer, released last, is dropped`, async () => {
      const page = await signedInPage(pages.browser, pages.url, {
        answers: { list_members: { reply: [] }, set_group_scope: { reply: null } },
      });
      await openTab(page, c.tab);
      const before = (await named(page, c.command)).length;
      await page.evaluate(
        ([command, older, newer]) => (window.__bridge.script[command] = [{ hold: true, then: { reply: older } }, { reply: newer }]),
        [c.command, c.older, c.newer],
      );
      await c.startOlder(page);
      await until(async () => (await page.evaluate(() => window.__bridge.held.length)) === 1, 5000, "the older request");
      await c.startNewer(page);
      await until(async () => (await named(page, c.command)).length === before + 2, 5000, "the newer request");
      const showsNewer = async () => JSON.stringify(await c.shown(page)) === JSON.stringify(c.expected);
      await until(showsNewer, 5000, "the newer answer to be shown");

      // The older reload goes on to its last step once its answer is released.
      const denied = (await named(page, "list_denied_ips")).length;
      await page.evaluate((command) => window.__bridge.release(command), c.command);
      await until(async () => (await named(page, "list_denied_ips")).length > denied, 5000, "the older reload's end");
      await idle(page);
      assert.deepEqual(await c.shown(page), c.expected, "the older answer did not replace the newer");
      assert.deepEqual(page.problems, []);
    });
  }
});
