// What the page tests of the management tabs share: a signed-in page on the stand-in, a small
// server's lists, and readers for tables and the standard boxes.
import { calls, commandNames, standInPage, until } from "./harness.js";

export const SERVER = "https://vorn.example:8443";
export const LOGIN = JSON.stringify({ server: SERVER, user: "admin@example.com" });
export const AUTH = { server: SERVER, token: "tok-1" };
export const HOSTILE = '<img src=x onerror="window.__ran=1">';

export const USERS = [
  { id: "11111111-1111-4111-8111-111111111111", email: "tim@example.com", display_name: "Jo Doe", status: "active" },
  { id: "22222222-2222-4222-8222-222222222222", email: "ann@example.com", display_name: "ann smith", status: "pending" },
  { id: "33333333-3333-4333-8333-333333333333", email: "BOB@EXAMPLE.COM", display_name: "Bob", status: "disabled" },
  { id: "44444444-4444-4444-8444-444444444444", email: "eve@example.com", display_name: "Eve", status: "denied" },
];

export const GROUPS = [
  { id: "a1111111-1111-4111-8111-111111111111", name: "devs", sync_scope: "full" },
  { id: "a2222222-2222-4222-8222-222222222222", name: "art team", sync_scope: "source" },
  { id: "a3333333-3333-4333-8333-333333333333", name: "QA" },
];

export const DEPOTS = [
  { id: "d1111111-1111-4111-8111-111111111111", name: "main", depot_type: "stream", vorn_repo: "main-repo" },
  { id: "d2222222-2222-4222-8222-222222222222", name: "assets", depot_type: "static", vorn_repo: null },
];

export const PERMISSIONS = [
  {
    id: "c1111111-1111-4111-8111-111111111111",
    principal_kind: "user",
    principal_id: USERS[0].id,
    depot: DEPOTS[0].id,
    level: "write",
    path: null,
    deny: false,
  },
  {
    id: "c2222222-2222-4222-8222-222222222222",
    principal_kind: "group",
    principal_id: GROUPS[1].id,
    depot: DEPOTS[1].id,
    level: "admin",
    path: "Content/Raw/",
    deny: true,
  },
  {
    id: "c3333333-3333-4333-8333-333333333333",
    principal_kind: "user",
    principal_id: "99999999-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
    depot: "88888888-bbbb-4bbb-8bbb-bbbbbbbbbbbb",
    level: "a b",
    path: "",
    deny: false,
  },
];

export const named = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);

// A page on the stand-in, signed in, with the reload after sign-in finished. `answers` are
// merged over these lists and the harness's defaults.
export async function signedInPage(browser, url, { answers = {}, storage = {}, shared = false } = {}) {
  const page = await standInPage(browser, url, {
    shared,
    storage: { "corvandel.admin.login": LOGIN, ...storage },
    answers: {
      list_users: { reply: USERS },
      list_groups: { reply: GROUPS },
      list_depots: { reply: DEPOTS },
      list_permissions: { reply: PERMISSIONS },
      ...answers,
    },
  });
  await until(async () => (await commandNames(page)).includes("setup_status"), 5000, "the server check");
  await page.fill("#password", "pw");
  await page.click("button.primary");
  await page.waitForSelector(".toolbar");
  await until(async () => (await commandNames(page)).includes("list_denied_ips"), 5000, "the reload");
  await page.waitForSelector(".toolbar button:text-is('Refresh'):not([disabled])");
  page.setDefaultTimeout(10000);
  return page;
}

// The log's messages, oldest first. The panel is opened through the document, since an open
// dialog's overlay covers its header.
export async function logLines(page) {
  return page.evaluate(async () => {
    if (!document.querySelector(".logpanel.open")) {
      document.querySelector(".loghdr").click();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    return [...document.querySelectorAll(".logrow")].map((r) => r.textContent.slice(r.querySelector(".t").textContent.length + 1));
  });
}

// The tool bar's Refresh, pressed beneath an open dialog; and the end of the reload it starts.
export const pressRefresh = (page) =>
  page.evaluate(() => [...document.querySelectorAll(".toolbar button")].find((b) => b.textContent === "Refresh").click());
export const idle = (page) => page.waitForSelector(".toolbar button:text-is('Refresh'):not([disabled])");

export async function openTab(page, text) {
  await page.click(`.tabs button:text-is("${text}")`);
}

// The cells' texts of every body row under `scope`.
export const rowTexts = (page, scope) =>
  page.locator(`${scope} tbody tr`).evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));

// Answers the standard boxes from `answers` in order: true (OK), false or null (Cancel), or a
// text (a prompt's answer). Alerts are acknowledged without using an answer. The returned
// list records every box as { type, message, value } and holds the queue as `answers`.
export function boxes(page, answers = []) {
  const seen = [];
  seen.answers = answers;
  page.on("dialog", async (box) => {
    seen.push({ type: box.type(), message: box.message(), value: box.defaultValue() });
    if (box.type() === "alert") return box.accept();
    const answer = answers.length > 0 ? answers.shift() : false;
    if (answer === false || answer === null) return box.dismiss();
    return answer === true ? box.accept() : box.accept(String(answer));
  });
  return seen;
}
