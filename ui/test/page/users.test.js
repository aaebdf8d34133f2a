// The Users & Groups tab and its dialogs against a stand-in for the shell's bridge: tables and
// filters, the new user (typed or temporary password), edit, ticket lifetime, revoke, block,
// remove, groups and their members.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { commandNames, until, usePages } from "./harness.js";
import { AUTH, GROUPS, HOSTILE, USERS, boxes, idle, logLines, named, openTab, pressRefresh, rowTexts, signedInPage } from "./management.js";

const pages = usePages();

const open = (options) => signedInPage(pages.browser, pages.url, options);
const [tim, ann, bob, eve] = USERS;
const [devs, art, qa] = GROUPS;

const userRow = (page, email) => page.locator(".pane.users tbody tr", { has: page.locator(`td:text-is("${email}")`) });
const groupRow = (page, name) => page.locator(".pane.groups tbody tr", { has: page.locator(`td:text-is("${name}")`) });
const shownEmails = async (page) => (await rowTexts(page, ".pane.users")).map((cells) => cells[1]);
const shownGroups = async (page) => (await rowTexts(page, ".pane.groups")).map((cells) => cells[0]);
const until_ = (fn, what) => until(fn, 10000, what);
const logHas = (page, line) => until_(async () => (await logLines(page)).includes(line), `the log line ${line}`);
const dialogOpen = async (page) => (await page.locator(".modal .mhead").count()) > 0;

describe("Users & Groups tab", () => {
  test("columns, badges, row buttons with their tooltips, and the group rows", async () => {
    const page = await open();
    await openTab(page, "👥 Users & Groups");
    assert.deepEqual(await page.locator(".pane.users th").allTextContents(), ["User", "Email", "Status", ""]);
    assert.deepEqual(await page.locator(".pane.groups th").allTextContents(), ["Group", "ID", ""]);
    assert.deepEqual(
      (await rowTexts(page, ".pane.users")).map((cells) => cells.slice(0, 3)),
      USERS.map((u) => [u.display_name, u.email, u.status]),
    );
    const badges = await page.locator(".pane.users td span").evaluateAll((spans) => spans.map((s) => s.className));
    assert.deepEqual(badges, ["st st-active", "st st-pending", "st st-disabled", "st st-denied"]);
    const buttons = await userRow(page, tim.email)
      .locator("td.rowbtn button")
      .evaluateAll((list) => list.map((b) => [b.textContent, b.className, b.title]));
    assert.deepEqual(buttons, [
      ["Edit", "", ""],
      ["Ticket…", "", "How long this user's login ticket lasts before they must sign in again"],
      ["Revoke", "", "Sign this user out everywhere. They can log in again."],
      ["Revoke + Block", "danger", "Revoke every ticket AND disable the account — instant lockout"],
      ["Remove", "danger", ""],
    ]);
    assert.deepEqual(
      await rowTexts(page, ".pane.groups"),
      GROUPS.map((g) => [g.name, g.id, "Members…"]),
    );
    assert.equal(await page.getAttribute(".pane.groups tbody td:nth-child(2)", "class"), "mono small");
    assert.equal(await page.getAttribute(".pane.users .filter", "placeholder"), "Filter users…");
    assert.equal(await page.getAttribute(".pane.groups .filter", "placeholder"), "Filter groups…");
    assert.deepEqual(page.problems, []);
  });

  test("empty lists show only the header rows", async () => {
    const page = await open({ answers: { list_users: { reply: [] }, list_groups: { reply: [] } } });
    await openTab(page, "👥 Users & Groups");
    assert.equal(await page.locator(".pane.users thead tr").count(), 1);
    assert.equal(await page.locator(".pane.users tbody tr").count(), 0);
    assert.equal(await page.locator(".pane.groups tbody tr").count(), 0);
  });

  test("filters: across the joining space, untrimmed, either case; kept across tabs", async () => {
    const page = await open();
    await openTab(page, "👥 Users & Groups");
    const userCases = [
      ["m j", [tim.email]], // tim@example.com + " " + "Jo Doe"
      [" ", USERS.map((u) => u.email)],
      ["ANN SMITH", [ann.email]],
      ["bob@example", [bob.email]], // the address was written in capitals
      ["  ", []],
      ["", USERS.map((u) => u.email)],
    ];
    for (const [filter, want] of userCases) {
      await page.fill(".pane.users .filter", filter);
      assert.deepEqual(await shownEmails(page), want, JSON.stringify(filter));
    }
    const groupCases = [
      [" ", [art.name]],
      ["qa", [qa.name]],
      ["DEV", [devs.name]],
      ["", GROUPS.map((g) => g.name)],
    ];
    for (const [filter, want] of groupCases) {
      await page.fill(".pane.groups .filter", filter);
      assert.deepEqual(await shownGroups(page), want, JSON.stringify(filter));
    }
    await page.fill(".pane.users .filter", "EXAMPLE.COM E");
    await page.fill(".pane.groups .filter", "a");
    await openTab(page, "🗄 Depots");
    await openTab(page, "👥 Users & Groups");
    assert.equal(await page.inputValue(".pane.users .filter"), "EXAMPLE.COM E");
    assert.deepEqual(await shownEmails(page), [eve.email]);
    assert.deepEqual(await shownGroups(page), [art.name, qa.name]);
  });

  test("after a change the reload shows the new rows under the filters still in force", async () => {
    const more = { id: "55555555-5555-4555-8555-555555555555", email: "erin@example.com", display_name: "Erin", status: "active" };
    const page = await open({ answers: { list_users: [{ reply: USERS }, { reply: [tim, bob, eve, more] }], delete_user: { reply: null } } });
    await openTab(page, "👥 Users & Groups");
    await page.fill(".pane.users .filter", "n");
    assert.deepEqual(await shownEmails(page), [ann.email]);
    const seen = boxes(page, [true]);
    await userRow(page, ann.email).locator("button", { hasText: "Remove" }).click();
    await logHas(page, `Removed ${ann.email}.`);
    await until_(async () => (await shownEmails(page)).includes(more.email), "the reloaded rows");
    assert.deepEqual(await shownEmails(page), [more.email]);
    assert.equal(await page.inputValue(".pane.users .filter"), "n");
    assert.equal(seen.length, 1);
  });

  test("row buttons stay usable while a change runs; a row action gets its own record", async () => {
    const page = await open({ answers: { revoke_user_tokens: { hold: true }, block_user: { reply: null } } });
    await openTab(page, "👥 Users & Groups");
    const seen = boxes(page, [true, true]);
    await userRow(page, tim.email)
      .locator("button", { hasText: /^Revoke$/ })
      .click();
    await until_(async () => (await named(page, "revoke_user_tokens")).length === 1, "the revoke");
    assert.equal(await page.isDisabled(".toolbar button:text-is('Refresh')"), true, "busy");
    await page.fill(".pane.users .filter", "eve");
    await userRow(page, eve.email).locator("button", { hasText: "Revoke + Block" }).click();
    await until_(async () => (await named(page, "block_user")).length === 1, "the block");
    assert.deepEqual((await named(page, "block_user"))[0].args, { ...AUTH, id: eve.id });
    await page.click("button.new:text-is('New User')");
    assert.equal(await page.textContent(".mhead"), "New User");
    await page.evaluate(() => window.__bridge.release("revoke_user_tokens"));
    await logHas(page, `Revoked all login tickets for ${tim.email}.`);
    assert.deepEqual(
      seen.map((b) => b.type),
      ["confirm", "confirm"],
    );
  });
});

describe("long lists", () => {
  test("only the rows in view are in the document; scrolling and filtering reach every row", async () => {
    const many = Array.from({ length: 3000 }, (_, i) => ({
      id: `00000000-0000-4000-8000-${i.toString(16).padStart(12, "0")}`,
      email: `user${i}@example.com`,
      display_name: `Person ${i}`,
      status: "active",
    }));
    const page = await open({ answers: { list_users: { reply: many }, update_user: { reply: null } } });
    await openTab(page, "👥 Users & Groups");
    const drawn = () => page.locator(".pane.users tbody tr:not([aria-hidden])").count();
    assert.ok((await drawn()) < 200, `${await drawn()} rows drawn`);
    assert.deepEqual((await shownEmails(page)).slice(0, 2), ["user0@example.com", "user1@example.com"]);
    const box = ".pane.users .tablewrap";
    const geometry = await page
      .locator(box)
      .first()
      .evaluate((b) => [b.scrollHeight, b.clientHeight]);
    assert.ok(geometry[0] > geometry[1] * 10, "the box scrolls the whole list");
    await page
      .locator(box)
      .first()
      .evaluate((b) => (b.scrollTop = b.scrollHeight));
    await until_(async () => (await page.locator('.pane.users td:text-is("user2999@example.com")').count()) === 1, "the last row");
    assert.ok((await drawn()) < 200);
    await userRow(page, "user2999@example.com").locator("button", { hasText: "Edit" }).click();
    assert.equal(await page.textContent(".mhead"), "Edit User — user2999@example.com");
    await page.fill("#eu-email", "x@y");
    await page.click(".mfoot .primary");
    await until_(async () => (await named(page, "update_user")).length === 1, "the update");
    assert.equal((await named(page, "update_user"))[0].args.id, many[2999].id);
    await page.fill(".pane.users .filter", "person 1234");
    assert.deepEqual(await shownEmails(page), ["user1234@example.com"]);
    await page.fill(".pane.users .filter", "");
    await page
      .locator(box)
      .first()
      .evaluate((b) => (b.scrollTop = b.scrollHeight / 2));
    await until_(async () => (await page.locator('.pane.users td:text-is("user1500@example.com")').count()) === 1, "the middle rows");
  });
});

describe("New User", () => {
  test("a temporary password: generated from the alphabet, shown once, never logged or stored", async () => {
    const page = await open({ answers: { create_user: { reply: { ...tim, id: "66666666-6666-4666-8666-666666666666" } } } });
    await openTab(page, "👥 Users & Groups");
    await page.click("button.new:text-is('New User')");
    assert.deepEqual(await page.locator(".mform label").allTextContents(), [
      "Email (login)",
      "Full name",
      "Temp password",
      "Must reset on first login",
      "Admin",
    ]);
    assert.match(await page.textContent(".mnote"), /^They sign in with this temp password and are forced to set their own\. /);
    assert.equal(await page.isDisabled(".mfoot .primary"), true);
    await page.fill("#nu-email", "new@example.com");
    assert.equal(await page.isDisabled(".mfoot .primary"), true, "no password yet");
    const generated = new Set();
    for (let i = 0; i < 20; i += 1) {
      await page.click("button.gen");
      generated.add(await page.inputValue("#nu-password"));
    }
    assert.ok(generated.size > 15, "a fresh password each time");
    for (const pw of generated) assert.match(pw, /^[ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789]{12}$/);
    await page.fill("#nu-name", "New Person");
    await page.fill("#nu-password", "Tmp-Pass-123 ");
    assert.equal(await page.getAttribute("#nu-password", "type"), "text");
    assert.equal(await page.getAttribute("#nu-password", "class"), "mono");
    await page.click(".mfoot .primary");
    await page.waitForSelector(".tokenbox textarea");
    const create = await named(page, "create_user");
    assert.deepEqual(
      create.map((c) => c.args),
      [{ ...AUTH, email: "new@example.com", displayName: "New Person", password: "Tmp-Pass-123 ", isAdmin: false, mustChangePassword: true }],
    );
    assert.equal(await page.inputValue(".tokenbox textarea"), "Tmp-Pass-123 ");
    assert.equal(await page.getAttribute(".tokenbox textarea", "rows"), "3");
    assert.equal(await page.getAttribute(".tokenbox textarea", "class"), "mono small");
    assert.ok((await page.textContent(".tokenbox .hdrlabel")).includes("new@example.com"));
    // The form is empty again, the dialog open, and the lists reloaded.
    for (const id of ["#nu-email", "#nu-name", "#nu-password"]) assert.equal(await page.inputValue(id), "", id);
    assert.equal(await page.isChecked("#nu-reset"), true);
    await until_(async () => (await named(page, "list_users")).length === 2, "the reload");
    await idle(page);
    assert.equal(await page.textContent(".mhead"), "New User");
    const lines = await logLines(page);
    assert.ok(lines.includes("Created user."));
    assert.ok(!lines.includes("User ready to sign in."));
    assert.ok(
      lines.every((l) => !l.includes("Tmp-Pass-123")),
      "the log never holds the password",
    );
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    assert.ok(!stored.includes("Tmp-Pass-123"), "nothing stores the password");
    // Cancel drops it: the next opening shows no box.
    await page.click(".mfoot button:text-is('Cancel')");
    await page.click("button.new:text-is('New User')");
    assert.equal(await page.locator(".tokenbox").count(), 0);
    // A click outside does the same.
    await page.fill("#nu-email", "second@example.com");
    await page.fill("#nu-password", "Second-1");
    await page.click(".mfoot .primary");
    await page.waitForSelector(".tokenbox");
    await page.mouse.click(5, 5);
    assert.equal(await dialogOpen(page), false);
    await page.click("button.new:text-is('New User')");
    assert.equal(await page.locator(".tokenbox").count(), 0);
  });

  test("a typed password: Confirm shown, compared, and the dialog closes after User ready to sign in.", async () => {
    const page = await open({ answers: { create_user: { reply: tim } } });
    await openTab(page, "👥 Users & Groups");
    await page.click("button.new:text-is('New User')");
    await page.uncheck("#nu-reset");
    assert.deepEqual(await page.locator(".mform label").allTextContents(), [
      "Email (login)",
      "Full name",
      "Password",
      "Confirm",
      "Must reset on first login",
      "Admin",
    ]);
    assert.equal(await page.getAttribute("#nu-confirm", "type"), "password");
    assert.equal(await page.locator(".mnote").count(), 0);
    await page.fill("#nu-email", " spaced@example.com ");
    await page.fill("#nu-password", "one");
    await page.fill("#nu-confirm", "two");
    await page.check("#nu-admin");
    await page.click(".mfoot .primary");
    await logHas(page, "passwords do not match");
    assert.equal((await named(page, "create_user")).length, 0);
    assert.equal(await dialogOpen(page), true);
    // Generate fills the confirmation too, so the comparison passes.
    await page.click("button.gen");
    const generated = await page.inputValue("#nu-password");
    assert.equal(await page.inputValue("#nu-confirm"), generated);
    await page.click(".mfoot .primary");
    await logHas(page, "Created user.");
    const lines = await logLines(page);
    assert.deepEqual(lines.slice(lines.indexOf("passwords do not match") + 1, lines.indexOf("Created user.") + 1), [
      "User ready to sign in.",
      "Created user.",
    ]);
    assert.equal(await dialogOpen(page), false);
    assert.deepEqual((await named(page, "create_user"))[0].args, {
      ...AUTH,
      email: " spaced@example.com ",
      displayName: "",
      password: generated,
      isAdmin: true,
      mustChangePassword: false,
    });
    // The form is reset: must reset set again, admin clear.
    await page.click("button.new:text-is('New User')");
    assert.equal(await page.isChecked("#nu-reset"), true);
    assert.equal(await page.isChecked("#nu-admin"), false);
    assert.equal(await page.inputValue("#nu-email"), "");
  });

  test("with must reset set a differing leftover confirmation is ignored; Cancel keeps the values; a failure keeps the dialog", async () => {
    const page = await open({ answers: { create_user: [{ error: "server error 409: email taken" }, { reply: tim }] } });
    await openTab(page, "👥 Users & Groups");
    await page.click("button.new:text-is('New User')");
    await page.uncheck("#nu-reset");
    await page.fill("#nu-email", "x@example.com");
    await page.fill("#nu-password", "abc");
    await page.fill("#nu-confirm", "zzz");
    await page.check("#nu-reset");
    await page.click(".mfoot button:text-is('Cancel')");
    await page.click("button.new:text-is('New User')");
    assert.equal(await page.inputValue("#nu-email"), "x@example.com");
    assert.equal(await page.inputValue("#nu-password"), "abc");
    await page.click(".mfoot .primary");
    await logHas(page, "server error 409: email taken");
    assert.equal(await dialogOpen(page), true);
    assert.equal(await page.inputValue("#nu-email"), "x@example.com");
    assert.equal(await page.locator(".tokenbox").count(), 0);
    assert.equal((await named(page, "list_users")).length, 1, "no reload after a failure");
    await page.click(".mfoot .primary");
    await page.waitForSelector(".tokenbox");
    assert.equal((await named(page, "create_user"))[1].args.password, "abc");
    assert.ok(!(await logLines(page)).includes("passwords do not match"));
  });

  test("closed while the user is being created: the password is not kept for the next opening", async () => {
    const page = await open({ answers: { create_user: { hold: true, then: { reply: tim } } } });
    await openTab(page, "👥 Users & Groups");
    await page.click("button.new:text-is('New User')");
    await page.fill("#nu-email", "late@example.com");
    await page.fill("#nu-password", "Late-Pass-9");
    await page.click(".mfoot .primary");
    await until_(async () => (await named(page, "create_user")).length === 1, "the create");
    await page.click(".mfoot button:text-is('Cancel')");
    await page.evaluate(() => window.__bridge.release("create_user"));
    await logHas(page, "Created user.");
    await page.click("button.new:text-is('New User')");
    assert.equal(await page.locator(".tokenbox").count(), 0);
    assert.equal(await page.inputValue("#nu-password"), "");
    assert.ok((await logLines(page)).every((l) => !l.includes("Late-Pass-9")));
  });
});

describe("Edit User", () => {
  test("title, placeholders, Save enabling, and nulls for what is left empty", async () => {
    const page = await open({ answers: { update_user: { reply: null } } });
    await openTab(page, "👥 Users & Groups");
    const cases = [
      [{ email: "new@x" }, { email: "new@x", password: null }],
      [{ password: " pw " }, { email: null, password: " pw " }],
      [
        { email: "a@x", password: "p" },
        { email: "a@x", password: "p" },
      ],
    ];
    for (const [typed, sent] of cases) {
      await userRow(page, ann.email).locator("button", { hasText: "Edit" }).click();
      assert.equal(await page.textContent(".mhead"), `Edit User — ${ann.email}`);
      assert.equal(await page.getAttribute("#eu-email", "placeholder"), "(unchanged)");
      assert.equal(await page.getAttribute("#eu-password", "placeholder"), "(unchanged)");
      assert.equal(await page.getAttribute("#eu-password", "type"), "password");
      assert.equal(await page.isDisabled(".mfoot .primary"), true);
      if (typed.email) await page.fill("#eu-email", typed.email);
      if (typed.password) await page.fill("#eu-password", typed.password);
      await page.click(".mfoot .primary");
      await until_(async () => !(await dialogOpen(page)), "the dialog to close");
      assert.deepEqual((await named(page, "update_user")).at(-1).args, { ...AUTH, id: ann.id, ...sent });
    }
    assert.equal((await logLines(page)).filter((l) => l === "Updated user.").length, 3);
    // A double click on a row opens the same dialog, with empty fields.
    await userRow(page, bob.email).locator("td").first().dblclick();
    assert.equal(await page.textContent(".mhead"), `Edit User — ${bob.email}`);
    assert.equal(await page.inputValue("#eu-email"), "");
  });

  test("a user no longer listed is named by the start of the id", async () => {
    const page = await open({ answers: { list_users: [{ reply: USERS }, { reply: [tim] }] } });
    await openTab(page, "👥 Users & Groups");
    await userRow(page, eve.email).locator("td").first().dblclick();
    await pressRefresh(page);
    await until_(async () => (await page.textContent(".mhead")) === `Edit User — ${eve.id.slice(0, 8)}`, "the fallback title");
  });
});

describe("user actions", () => {
  test("ticket lifetime: the prompt, what each answer sends, and the alert", async () => {
    const page = await open({ answers: { set_user_token_ttl: { reply: null } } });
    await openTab(page, "👥 Users & Groups");
    const PROMPT = `Login ticket lifetime for ${ann.email}.\n\n  0     = never expires (stay signed in until revoked)\n  <days> = expires after that many days\n  blank  = use the server default`;
    const ALERT = "Enter 0, a number of days, or leave blank.";
    const cases = [
      [" 2 ", 172800, "2 day(s)"],
      ["1.5", 129600, "1.5 day(s)"],
      ["0", 0, "never expires"],
      ["", null, "server default"],
      ["   ", null, "server default"],
      ["-1", "alert"],
      ["abc", "alert"],
      ["2days", "alert"],
      ["0.000001", 1, "0.000001 day(s)"],
      [null, "cancel"],
    ];
    const seen = boxes(page, []);
    const sent = [];
    for (const [answer, ttl, words] of cases) {
      seen.answers.push(answer);
      const before = seen.length;
      await userRow(page, ann.email).locator("button", { hasText: "Ticket…" }).click();
      await until_(async () => seen.length > before, "the prompt");
      assert.deepEqual(seen[before], { type: "prompt", message: PROMPT, value: "0" });
      if (ttl === "alert") {
        await until_(async () => seen.length === before + 2, "the alert");
        assert.deepEqual(seen[before + 1], { type: "alert", message: ALERT, value: "" });
      } else if (ttl !== "cancel") {
        sent.push(ttl);
        await until_(async () => (await named(page, "set_user_token_ttl")).length === sent.length, `the call for ${answer}`);
        await logHas(page, `Ticket lifetime for ${ann.email}: ${words}. Applies at their next login.`);
        await idle(page);
      }
    }
    const ttlCalls = await named(page, "set_user_token_ttl");
    assert.deepEqual(
      ttlCalls.map((c) => c.args),
      sent.map((ttlSecs) => ({ ...AUTH, id: ann.id, ttlSecs })),
    );
    assert.equal(seen.length, cases.length + 3, "one prompt per press and three alerts");
  });

  test("revoke, block and remove: the question, then the command or nothing", async () => {
    const page = await open({ answers: { revoke_user_tokens: { reply: null }, block_user: { reply: null }, delete_user: { reply: null } } });
    await openTab(page, "👥 Users & Groups");
    const cases = [
      [
        /^Revoke$/,
        `Sign ${bob.email} out everywhere?\n\nEvery login ticket they hold stops working immediately. They can log in again with their password.`,
        "revoke_user_tokens",
        `Revoked all login tickets for ${bob.email}.`,
      ],
      [
        "Revoke + Block",
        `REVOKE + BLOCK ${bob.email}?\n\nEvery ticket stops working immediately AND the account is disabled — they cannot log back in until you re-enable it.`,
        "block_user",
        `Blocked ${bob.email} — tickets revoked, account disabled.`,
      ],
      ["Remove", `Remove ${bob.email}? This deletes the account and its grants.`, "delete_user", `Removed ${bob.email}.`],
    ];
    const seen = boxes(page, []);
    for (const [button, question, command, success] of cases) {
      for (const accept of [false, true]) {
        seen.answers.push(accept);
        const before = seen.length;
        await userRow(page, bob.email).locator("button", { hasText: button }).click();
        await until_(async () => seen.length > before, "the question");
        assert.deepEqual(seen[before], { type: "confirm", message: question, value: "" });
        if (accept) {
          await logHas(page, success);
          await idle(page);
        }
        assert.deepEqual(
          (await named(page, command)).map((c) => c.args),
          accept ? [{ ...AUTH, id: bob.id }] : [],
          `${command} after ${accept ? "OK" : "Cancel"}`,
        );
      }
    }
    assert.equal((await named(page, "list_users")).length, 4, "one reload per confirmed change");
  });
});

describe("groups", () => {
  test("New Group: the name as typed, Save enabling, kept on close and on failure, emptied on success", async () => {
    const page = await open({
      answers: { create_group: [{ error: "server error 400: bad name" }, { reply: "77777777-7777-4777-8777-777777777777" }] },
    });
    await openTab(page, "👥 Users & Groups");
    await page.click("button.new:text-is('New Group')");
    assert.equal(await page.textContent(".mhead"), "New Group");
    assert.equal(await page.textContent(".mform label"), "Group name");
    assert.equal(await page.getAttribute("#ng-name", "spellcheck"), "false");
    assert.equal(await page.isDisabled(".mfoot .primary"), true);
    await page.fill("#ng-name", "   ");
    await page.click(".mfoot button:text-is('Cancel')");
    await page.click("button.new:text-is('New Group')");
    assert.equal(await page.inputValue("#ng-name"), "   ");
    await page.click(".mfoot .primary");
    await logHas(page, "server error 400: bad name");
    assert.equal(await page.inputValue("#ng-name"), "   ");
    await page.click(".mfoot .primary");
    await logHas(page, "Created group.");
    assert.equal(await dialogOpen(page), false);
    assert.deepEqual(
      (await named(page, "create_group")).map((c) => c.args),
      [
        { ...AUTH, name: "   " },
        { ...AUTH, name: "   " },
      ],
    );
    await page.click("button.new:text-is('New Group')");
    assert.equal(await page.inputValue("#ng-name"), "");
  });

  test("members: count, offers, add and remove without closing or reloading the lists", async () => {
    const page = await open({
      answers: {
        list_members: [{ reply: [] }, { reply: [ann] }, { reply: [] }],
        add_member: { reply: null },
        remove_member: { reply: null },
      },
    });
    await openTab(page, "👥 Users & Groups");
    await groupRow(page, devs.name).locator("button", { hasText: "Members…" }).click();
    await until_(async () => (await named(page, "list_members")).length === 1, "the members");
    assert.deepEqual((await named(page, "list_members"))[0].args, { ...AUTH, group: devs.id });
    assert.equal(await page.textContent(".mhead"), `Members — ${devs.name}`);
    assert.deepEqual(await page.locator(".mform > label").allTextContents(), ["Sync scope", "Current members (0)", "Add member"]);
    assert.equal(await page.textContent(".mform .muted"), "No members yet.");
    const offered = () => page.locator("#mg-add option").evaluateAll((o) => o.map((x) => [x.value, x.textContent]));
    assert.deepEqual(await offered(), [["", "choose user…"], ...USERS.map((u) => [u.id, u.email])]);
    assert.equal(await page.isDisabled(".mform .row .primary"), true);
    assert.deepEqual(await page.locator(".mfoot button").allTextContents(), ["Done"]);
    await page.selectOption("#mg-add", ann.id);
    await page.click(".mform .row .primary");
    await logHas(page, "Added member.");
    await page.waitForSelector(".membertable");
    assert.deepEqual((await named(page, "add_member"))[0].args, { ...AUTH, group: devs.id, user: ann.id });
    assert.equal(await page.textContent(".mform > label:nth-of-type(2)"), "Current members (1)");
    assert.deepEqual(await page.locator(".membertable td").allTextContents(), [ann.email, ann.display_name, "Remove"]);
    assert.equal(await page.getAttribute(".membertable td:nth-child(2)", "class"), "muted small");
    assert.equal(await page.locator(".membertable thead").count(), 0);
    assert.deepEqual(
      (await offered()).map(([v]) => v),
      ["", tim.id, bob.id, eve.id],
    );
    assert.equal(await page.inputValue("#mg-add"), "");
    await page.click(".membertable button:text-is('Remove')");
    await logHas(page, "Removed member.");
    await page.waitForSelector(".mform .muted:text-is('No members yet.')");
    assert.deepEqual((await named(page, "remove_member"))[0].args, { ...AUTH, group: devs.id, user: ann.id });
    assert.equal(await dialogOpen(page), true);
    const names = await commandNames(page);
    for (const cmd of ["list_users", "list_depots", "list_permissions"]) assert.equal(names.filter((n) => n === cmd).length, 1, cmd);
    await page.click(".mfoot button:text-is('Done')");
    assert.equal(await dialogOpen(page), false);
  });

  test("sync scope: the record's or Full, a change updates the group, a failure restores the choice", async () => {
    const page = await open({
      answers: {
        list_members: { reply: [] },
        set_group_scope: [{ reply: null }, { error: "server error 500: scope store down" }],
        list_groups: [{ reply: GROUPS }, { reply: [devs, art, { ...qa, sync_scope: "binaries" }] }],
      },
    });
    await openTab(page, "👥 Users & Groups");
    await groupRow(page, art.name).locator("td").first().dblclick();
    assert.equal(await page.inputValue("#mg-scope"), "source");
    assert.deepEqual(await page.locator("#mg-scope option").evaluateAll((o) => o.map((x) => [x.value, x.textContent])), [
      ["full", "Full — whole depot"],
      ["source", "Source only — devs (no compiled binaries)"],
      ["binaries", "Binaries only — artists (no source)"],
    ]);
    await page.click(".mfoot button:text-is('Done')");
    await groupRow(page, qa.name).locator("button", { hasText: "Members…" }).click();
    assert.equal(await page.inputValue("#mg-scope"), "full", "a group without a scope shows Full");
    await page.selectOption("#mg-scope", "binaries");
    await logHas(page, "Sync scope → binaries.");
    assert.deepEqual((await named(page, "set_group_scope"))[0].args, { ...AUTH, group: qa.id, scope: "binaries" });
    assert.equal((await named(page, "list_groups")).length, 2);
    assert.equal(await page.inputValue("#mg-scope"), "binaries");
    await page.selectOption("#mg-scope", "source");
    await logHas(page, "server error 500: scope store down");
    assert.equal(await page.inputValue("#mg-scope"), "binaries", "the failed choice is undone");
    assert.ok(!(await logLines(page)).includes("Sync scope → source."));
    assert.equal((await named(page, "list_groups")).length, 2, "no reload after the failure");
    assert.equal(await dialogOpen(page), true);
  });

  test("a member list for a group no longer shown, or after sign-out, is dropped", async () => {
    const page = await open({ answers: { list_members: [{ hold: true }, { reply: [bob] }, { hold: true }] } });
    await openTab(page, "👥 Users & Groups");
    await groupRow(page, devs.name).locator("button", { hasText: "Members…" }).click();
    await page.click(".mfoot button:text-is('Done')");
    await groupRow(page, art.name).locator("button", { hasText: "Members…" }).click();
    await page.waitForSelector(".membertable");
    await page.evaluate((reply) => window.__bridge.release("list_members", { reply }), [tim, ann]);
    await page.evaluate(() => window.__bridge.release("list_members", { error: "network error: late" }));
    await until_(async () => (await page.evaluate(() => window.__bridge.held.length)) === 0, "the release");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    assert.equal(await page.textContent(".mhead"), `Members — ${art.name}`);
    assert.deepEqual(await page.locator(".membertable td:first-child").allTextContents(), [bob.email]);
    assert.ok(!(await logLines(page)).some((l) => l.startsWith("members: ")), "nor its failure");
    // Opened again, then signed out before the list comes.
    await page.click(".mfoot button:text-is('Done')");
    await groupRow(page, devs.name).locator("button", { hasText: "Members…" }).click();
    await until_(async () => (await named(page, "list_members")).length === 3, "the third load");
    await page.click(".mfoot button:text-is('Done')");
    await page.click("text=Sign out");
    await page.evaluate((reply) => window.__bridge.release("list_members", { reply }), [eve]);
    await page.waitForSelector("#password");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    assert.deepEqual(page.problems, []);
  });

  test("a failed member load is logged and leaves the dialog open with no members", async () => {
    const page = await open({ answers: { list_members: { error: "server error 404: no such group" } } });
    await openTab(page, "👥 Users & Groups");
    await groupRow(page, devs.name).locator("button", { hasText: "Members…" }).click();
    await logHas(page, "members: server error 404: no such group");
    assert.equal(await dialogOpen(page), true);
    assert.equal(await page.textContent(".mform .muted"), "No members yet.");
  });

  test("a chosen member who is no longer offered stays shown and is what Add sends", async () => {
    const page = await open({
      answers: { list_users: [{ reply: USERS }, { reply: [tim, ann, bob] }], list_members: { reply: [] }, add_member: { reply: null } },
    });
    await openTab(page, "👥 Users & Groups");
    await groupRow(page, devs.name).locator("button", { hasText: "Members…" }).click();
    await page.selectOption("#mg-add", eve.id);
    await page.mouse.click(5, 5);
    await page.click(".toolbar button:text-is('Refresh')");
    await until_(async () => (await named(page, "list_users")).length === 2, "the reload");
    await idle(page);
    await groupRow(page, devs.name).locator("button", { hasText: "Members…" }).click();
    assert.equal(await page.inputValue("#mg-add"), "", "opening empties the choice");
    await page.selectOption("#mg-add", bob.id);
    // The list changes under the open dialog: bob is gone from the users.
    await page.evaluate(() => (window.__bridge.script.list_users = { reply: [] }));
    await pressRefresh(page);
    await until_(async () => (await named(page, "list_users")).length === 3, "the second reload");
    await until_(async () => (await page.locator("#mg-add option").count()) === 2, "the offers to shrink");
    assert.equal(await page.inputValue("#mg-add"), bob.id);
    assert.equal(await page.locator("#mg-add option").nth(1).textContent(), bob.id.slice(0, 8));
    await page.click(".mform .row .primary");
    await logHas(page, "Added member.");
    assert.deepEqual((await named(page, "add_member"))[0].args, { ...AUTH, group: devs.id, user: bob.id });
  });
});

describe("server text", () => {
  test("names with markup are shown as text", async () => {
    const page = await open({
      answers: {
        list_users: { reply: [{ ...tim, display_name: HOSTILE, status: HOSTILE }] },
        list_groups: { reply: [{ ...devs, name: HOSTILE }] },
        list_members: { reply: [{ ...ann, email: HOSTILE, display_name: HOSTILE }] },
      },
    });
    await openTab(page, "👥 Users & Groups");
    assert.equal(await page.textContent(".pane.users tbody td"), HOSTILE);
    assert.equal(await page.textContent(".pane.users tbody td span"), HOSTILE);
    assert.match(await page.getAttribute(".pane.users tbody td span", "class"), /^st st-[A-Za-z0-9_-]*$/);
    assert.equal(await page.textContent(".pane.groups tbody td"), HOSTILE);
    await page.locator(".pane.groups tbody tr button").click();
    await page.waitForSelector(".membertable");
    assert.equal(await page.textContent(".mhead"), `Members — ${HOSTILE}`);
    assert.equal(await page.textContent(".membertable td"), HOSTILE);
    assert.equal(await page.locator("img").count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(page.problems, []);
  });
});
