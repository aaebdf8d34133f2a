// The session flow against a stand-in for the shell's bridge: start-up, trust on first use,
// sign-in, reloads, sign-out, the log and the dashboard.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { FINGERPRINT_A, FINGERPRINT_B, calls, commandNames, logLines, standInPage, storageValue, until, usePages } from "./harness.js";

const SERVER = "https://vorn.example:8443";
const LOGIN = JSON.stringify({ server: SERVER, user: "admin@example.com" });
const FP_KEY = `corvandel.fp.${SERVER}`;

const pages = usePages();

const open = (options) => standInPage(pages.browser, pages.url, options);
const named = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);

// Refuses every box the page shows, keeping its question in `questions`.
const refuse = (questions) => (d) => {
  questions.push(d.message());
  return d.dismiss();
};

// The page with FINGERPRINT_A remembered while the server now presents FINGERPRINT_B, its
// questions answered by `onDialog` from the start.
const openChanged = (onDialog) =>
  open({
    storage: { "corvandel.admin.login": LOGIN, [FP_KEY]: FINGERPRINT_A },
    answers: { trust: { reply: { pinned: true, fingerprint: FINGERPRINT_B } } },
    onDialog,
  });

async function signIn(page, password = "pw") {
  await page.fill("#password", password);
  await page.click("button.primary");
}

async function signedIn(page) {
  await page.waitForSelector(".toolbar");
  await until(async () => (await commandNames(page)).includes("list_denied_ips"), 5000, "the reload");
}

describe("start-up", () => {
  test("asks for the version, reads the stored login, offers updates and checks the server in that order", async () => {
    const page = await open({ storage: { "corvandel.admin.login": LOGIN } });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    assert.deepEqual(await commandNames(page), ["plugin:app|version", "plugin:updater|check", "trust", "setup_status"]);
    assert.deepEqual((await named(page, "trust"))[0].args, { server: SERVER });
    assert.equal(await page.inputValue("#server"), SERVER);
    assert.equal(await page.inputValue("#user"), "admin@example.com");
    assert.deepEqual(page.problems, []);
  });

  test("stored logins: only non-empty members replace the fields", async () => {
    const cases = [
      [JSON.stringify({ server: "", user: "a@example.com" }), "", "a@example.com"],
      ["{not json", "", ""],
      [JSON.stringify(["x"]), "", ""],
      [JSON.stringify({ server: "https://only:1" }), "https://only:1", ""],
    ];
    for (const [stored, server, user] of cases) {
      const page = await open({ storage: { "corvandel.admin.login": stored } });
      await until(async () => (await commandNames(page)).includes("setup_status"));
      assert.equal(await page.inputValue("#server"), server, stored);
      assert.equal(await page.inputValue("#user"), user, stored);
      assert.deepEqual((await named(page, "trust"))[0].args, { server }, stored);
      await page.context().close();
    }
  });

  test("a server without an administrator gets the setup panel, where Enter signs nothing in; Re-check asks again", async () => {
    const page = await open({ storage: { "corvandel.admin.login": LOGIN }, answers: { setup_status: [{ reply: true }, { reply: false }] } });
    await page.waitForSelector(".setupnote");
    assert.equal(await page.textContent(".setupnote"), "⚠ This server has no administrator yet.");
    assert.equal(await page.locator("#password").count(), 0);
    // Enter in the panel's Server field signs nothing in (the hidden fields stay unsent).
    await page.press("#server", "Enter");
    await page.waitForTimeout(150);
    assert.deepEqual(await commandNames(page), ["plugin:app|version", "plugin:updater|check", "trust", "setup_status"]);
    await page.click("text=Re-check");
    await page.waitForSelector("#password");
  });

  test("a failed setup check shows the sign-in panel and logs nothing", async () => {
    const page = await open({ storage: { "corvandel.admin.login": LOGIN }, answers: { setup_status: { error: "network error: down" } } });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await page.waitForSelector("#password");
    assert.equal(await page.textContent(".loghdr"), "▸ Log\u00a01", "only the pin's line");
    assert.deepEqual(await logLines(page), [`Pinned server cert ${FINGERPRINT_A.slice(0, 29)}… (trust on first use)`]);
  });
});

describe("trust on first use", () => {
  test("first contact pins, stores the fingerprint and logs one ok line", async () => {
    const page = await open({ storage: { "corvandel.admin.login": LOGIN } });
    await until(async () => (await storageValue(page, FP_KEY)) === FINGERPRINT_A, 5000, "the stored fingerprint");
    assert.deepEqual(await logLines(page), [`Pinned server cert ${FINGERPRINT_A.slice(0, 29)}… (trust on first use)`]);
    assert.equal(await storageValue(page, `${FP_KEY}/`), null, "a trailing / is another key");
  });

  test("the same fingerprint again logs nothing about the certificate", async () => {
    const page = await open({ storage: { "corvandel.admin.login": LOGIN, [FP_KEY]: FINGERPRINT_A } });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await signIn(page);
    await signedIn(page);
    const lines = await logLines(page);
    assert.deepEqual(lines, [`Connecting to ${SERVER} as admin@example.com …`, "Connected as admin@example.com."]);
  });

  test("a changed certificate: warned, asked with both fingerprints; refusing sends no connect", async () => {
    const questions = [];
    const page = await openChanged(refuse(questions));
    await until(async () => questions.length === 1, 5000, "the start-up question");
    await signIn(page, "secret");
    await until(async () => questions.length === 2, 5000, "the sign-in question");
    await page.waitForSelector("button.primary:not([disabled])");
    for (const q of questions) {
      assert.ok(q.includes(SERVER) && q.includes(FINGERPRINT_A) && q.includes(FINGERPRINT_B), q);
    }
    assert.equal((await named(page, "connect")).length, 0);
    assert.equal(await storageValue(page, FP_KEY), FINGERPRINT_A);
    const warning = `⚠ SERVER CERTIFICATE CHANGED for ${SERVER} — possible MITM!`;
    assert.deepEqual(await logLines(page), [warning, `Connecting to ${SERVER} as admin@example.com …`, warning]);
    assert.equal(await page.locator(".toolbar").count(), 0);
  });

  test("accepting the changed certificate stores it and signs in", async () => {
    const page = await openChanged((d) => d.accept());
    await until(async () => (await storageValue(page, FP_KEY)) === FINGERPRINT_B, 5000, "the new fingerprint");
    await signIn(page);
    await signedIn(page);
    assert.equal((await named(page, "connect")).length, 1);
    assert.equal(await page.textContent(".kv:has-text('TLS') b"), `${FINGERPRINT_B.slice(0, 17)}…`);
  });

  test("an address that is not https stores nothing and signs in", async () => {
    const http = "http://vorn.example:8080";
    const page = await open({
      storage: { "corvandel.admin.login": JSON.stringify({ server: http, user: "admin@example.com" }) },
      answers: { trust: { reply: { pinned: false, fingerprint: null } } },
    });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await signIn(page);
    await signedIn(page);
    assert.equal(await storageValue(page, `corvandel.fp.${http}`), null);
    assert.deepEqual(await logLines(page), [`Connecting to ${http} as admin@example.com …`, "Connected as admin@example.com."]);
  });

  test("a failed trust with nothing remembered logs and still signs in", async () => {
    const page = await open({
      storage: { "corvandel.admin.login": LOGIN },
      answers: { trust: { error: "no certificate captured (server unreachable or not TLS)" } },
    });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await signIn(page);
    await signedIn(page);
    const lines = await logLines(page);
    assert.equal(lines[0], "trust: no certificate captured (server unreachable or not TLS)");
    assert.ok(lines.includes("Connected as admin@example.com."));
  });

  test("a failed trust while a fingerprint is remembered refuses sign-in until a check accepts one", async () => {
    const page = await open({
      storage: { "corvandel.admin.login": LOGIN, [FP_KEY]: FINGERPRINT_A },
      answers: {
        trust: [
          { error: "network error: timed out" },
          { error: "network error: timed out" },
          { reply: { pinned: true, fingerprint: FINGERPRINT_A } },
        ],
      },
    });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await signIn(page);
    await until(async () => (await named(page, "trust")).length === 2, 5000, "the second trust");
    await page.waitForSelector("button.primary:not([disabled])");
    assert.equal((await named(page, "connect")).length, 0, "no password through an unchecked certificate");
    assert.deepEqual((await logLines(page)).slice(-3), [
      `Connecting to ${SERVER} as admin@example.com …`,
      "trust: network error: timed out",
      `The certificate of ${SERVER} is not accepted; no password was sent.`,
    ]);
    await signIn(page);
    await signedIn(page);
    assert.equal((await named(page, "connect")).length, 1);
  });

  test("one check at a time per address: a sign-in during a running check shares its outcome", async () => {
    const questions = [];
    const page = await open({
      storage: { "corvandel.admin.login": LOGIN, [FP_KEY]: FINGERPRINT_A },
      answers: { trust: [{ hold: true }, { reply: { pinned: true, fingerprint: FINGERPRINT_B } }] },
      onDialog: refuse(questions),
    });
    await until(async () => (await named(page, "trust")).length === 1);
    await signIn(page);
    await page.waitForTimeout(100);
    assert.equal((await named(page, "trust")).length, 1, "the sign-in waits for the running check");
    await page.evaluate((fp) => window.__bridge.release("trust", { reply: { pinned: true, fingerprint: fp } }), FINGERPRINT_B);
    await page.waitForSelector("button.primary:not([disabled])");
    assert.equal(questions.length, 1, "one question for both");
    assert.equal((await named(page, "connect")).length, 0);
  });
});

describe("a server address's user part", () => {
  const TYPED = "https://admin:s3cret@vorn.example:8443";
  const SHOWN = "https://***@vorn.example:8443";
  const allStorage = async (page) => Object.fromEntries(await page.evaluate(() => Object.entries(localStorage)));

  test("goes to the commands as typed, is shown and logged as ***@, and is never stored", async () => {
    // The start-up check of the empty field pins nothing, so only the typed address is stored.
    const page = await open({
      answers: { trust: [{ reply: { pinned: false, fingerprint: null } }, { reply: { pinned: true, fingerprint: FINGERPRINT_A } }] },
    });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await page.fill("#server", TYPED);
    await page.fill("#user", "admin@example.com");
    await until(async () => (await storageValue(page, FP_KEY)) === FINGERPRINT_A, 5000, "the fingerprint of the check on leaving the field");
    await signIn(page, "pw");
    await signedIn(page);
    for (const cmd of ["trust", "connect", "list_users"]) {
      assert.deepEqual((await named(page, cmd)).map((c) => c.args.server).slice(-1), [TYPED], cmd);
    }
    assert.deepEqual(await logLines(page), [
      `Pinned server cert ${FINGERPRINT_A.slice(0, 29)}… (trust on first use)`,
      `Connecting to ${SHOWN} as admin@example.com …`,
      "Connected as admin@example.com.",
    ]);
    assert.equal(await page.textContent(".titlebar .muted"), `admin@example.com @ ${SHOWN}`);
    assert.equal(await page.textContent('.kv:has(span:text-is("Server")) b'), SHOWN);
    assert.equal(await page.title(), "Corvandel Vorn — Admin", "the page leaves the window's title alone");
    assert.deepEqual(await allStorage(page), { "corvandel.admin.login": LOGIN, [FP_KEY]: FINGERPRINT_A });
  });

  test("a changed certificate: compared with the address's fingerprint, warned and asked with ***@", async () => {
    const questions = [];
    const page = await openChanged(refuse(questions));
    await until(async () => questions.length === 1, 5000, "the start-up question");
    await page.fill("#server", TYPED);
    await page.press("#server", "Enter");
    await until(async () => questions.length === 2, 5000, "the sign-in question");
    await page.waitForSelector("button.primary:not([disabled])");
    assert.equal((await named(page, "connect")).length, 0);
    assert.ok(questions[1].includes(SHOWN) && !questions[1].includes("s3cret"), questions[1]);
    const warning = (address) => `⚠ SERVER CERTIFICATE CHANGED for ${address} — possible MITM!`;
    assert.deepEqual(await logLines(page), [warning(SERVER), `Connecting to ${SHOWN} as admin@example.com …`, warning(SHOWN)]);
    assert.deepEqual(await allStorage(page), { "corvandel.admin.login": LOGIN, [FP_KEY]: FINGERPRINT_A });
  });
});

describe("Enter", () => {
  test("signs in from each of the three fields of the sign-in panel", async () => {
    const page = await open({
      storage: { "corvandel.admin.login": LOGIN, [FP_KEY]: FINGERPRINT_A },
      answers: { connect: { error: "server error 401: invalid credentials" } },
    });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    for (const [i, fieldId] of ["#server", "#user", "#password"].entries()) {
      await page.press(fieldId, "Enter");
      await until(async () => (await named(page, "connect")).length === i + 1, 5000, `Enter in ${fieldId}`);
      await page.waitForSelector("button.primary:text-is('Sign in'):not([disabled])");
    }
    const lines = await logLines(page);
    assert.equal(lines.filter((l) => l === `Connecting to ${SERVER} as admin@example.com …`).length, 3, lines.join("\n"));
  });
});

describe("sign-in and sign-out", () => {
  test("signs in, enlarges the window, loads the eight lists in order and fills the dashboard", async () => {
    const page = await open({ storage: { "corvandel.admin.login": LOGIN } });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await signIn(page, "s3cret");
    await signedIn(page);
    const all = await calls(page);
    const connect = all.find((c) => c.cmd === "connect");
    assert.deepEqual(connect.args, { server: SERVER, email: "admin@example.com", password: "s3cret" });
    const after = all.slice(all.indexOf(connect) + 1).map((c) => c.cmd);
    assert.deepEqual(after, [
      "plugin:window|set_size",
      "list_users",
      "list_groups",
      "list_depots",
      "list_permissions",
      "server_info",
      "vorn_server_info",
      "list_registrations",
      "list_denied_ips",
    ]);
    const resize = all.find((c) => c.cmd === "plugin:window|set_size");
    assert.deepEqual(resize.args, { label: "main", value: { Logical: { width: 1180, height: 800 } } });
    for (const c of all.slice(all.indexOf(connect) + 2)) assert.deepEqual(c.args, { server: SERVER, token: "tok-1" }, c.cmd);
    assert.equal(await storageValue(page, "corvandel.admin.login"), LOGIN);
    assert.equal(await page.locator("#password").count(), 0, "the sign-in panel is gone");
    assert.equal(await page.textContent(".titlebar .muted"), `admin@example.com @ ${SERVER}`);

    const kv = async (label) => page.textContent(`.kv:has(span:text-is("${label}")) b`);
    assert.equal(await kv("Admin app"), "v0.10.0.1.8");
    assert.equal(await kv("Host"), "vorn-01");
    assert.equal(await kv("Control API"), "1.4.2");
    assert.equal(await kv("Vorn server"), "2.0.1 · Online");
    assert.equal(await kv("Uptime"), "1d 2h 3m");
    assert.equal(await kv("Users"), "2");
    assert.equal(await kv("Groups"), "1");
    assert.equal(await kv("Depots"), "1");
    assert.equal(await kv("Permissions"), "0");
    assert.equal(await page.getAttribute(".barfill", "class"), "barfill hot");
    assert.equal(await page.getAttribute(".barfill", "style"), "width: 91%;");
    assert.equal(await page.textContent(".card.wide h3"), "Disk Space — /srv");
    assert.equal(await page.textContent(".diskrow"), "Used 910.0 B (91%)Free 90.0 BTotal 1000.0 B");
    assert.deepEqual(page.problems, []);
  });

  test("the reply's e-mail replaces the User field, and a failed connect logs its text alone", async () => {
    const page = await open({
      storage: { "corvandel.admin.login": LOGIN },
      answers: { connect: [{ error: "server error 401: invalid credentials" }, { reply: { email: "Admin@Example.com", token: "t" } }] },
    });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await signIn(page, "wrong");
    await until(async () => (await logLines(page)).includes("server error 401: invalid credentials"));
    assert.equal(await page.inputValue("#password"), "wrong", "the password stays in its field");
    await signIn(page, "right");
    await signedIn(page);
    assert.equal(await page.textContent(".titlebar .muted"), `Admin@Example.com @ ${SERVER}`);
  });

  test("busy: the button shows … and is disabled while connecting; Enter with an empty server still signs in", async () => {
    const page = await open({ answers: { connect: { hold: true } } });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    assert.equal(await page.isDisabled("button.primary"), true, "empty Server and User");
    await page.fill("#user", "a@example.com");
    await page.press("#password", "Enter");
    await until(async () => (await named(page, "connect")).length === 1);
    assert.equal(await page.textContent("button.primary"), "…");
    assert.equal(await page.isDisabled("button.primary"), true);
    await page.press("#password", "Enter");
    await page.evaluate(() => window.__bridge.release("connect", { error: "Bad URL: empty" }));
    await until(async () => (await logLines(page)).includes("Bad URL: empty"));
    assert.equal((await named(page, "connect")).length, 1, "no second sign-in while busy");
    assert.equal(await page.textContent("button.primary"), "Sign in");
  });

  test("sign-out shrinks the window, empties the lists and logs Disconnected.", async () => {
    const page = await open({ storage: { "corvandel.admin.login": LOGIN } });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await signIn(page);
    await signedIn(page);
    await page.click("text=Sign out");
    await page.waitForSelector("#password");
    const sizes = (await named(page, "plugin:window|set_size")).map((c) => c.args.value.Logical);
    assert.deepEqual(sizes.at(-1), { width: 520, height: 340 });
    assert.equal((await logLines(page)).at(-1), "Disconnected.");
    assert.equal(await page.inputValue("#password"), "");
    // The next sign-in starts from empty lists: hold the users so the count shows what is left.
    await page.evaluate(() => (window.__bridge.script.list_users = { hold: true }));
    await signIn(page);
    await page.waitForSelector(".toolbar");
    assert.equal(await page.textContent('.kv:has(span:text-is("Users")) b'), "0");
    assert.equal((await named(page, "trust")).length, 3, "no request at sign-out");
  });
});

describe("replies of an ended session are dropped", () => {
  test("a list that arrives after sign-out is not applied and the reload stops", async () => {
    const page = await open({ storage: { "corvandel.admin.login": LOGIN }, answers: { list_users: [{ hold: true }, { reply: [] }] } });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await signIn(page);
    await until(async () => (await named(page, "list_users")).length === 1);
    await page.click("text=Sign out");
    await page.evaluate(() =>
      window.__bridge.release("list_users", { reply: [{ id: "x", email: "ghost@example.com", display_name: "", status: "active" }] }),
    );
    await page.waitForTimeout(100);
    assert.equal((await named(page, "list_groups")).length, 0, "the old reload goes no further");
    await page.evaluate(() => (window.__bridge.script.list_users = { hold: true }));
    await signIn(page);
    await page.waitForSelector(".toolbar");
    assert.equal(await page.textContent('.kv:has(span:text-is("Users")) b'), "0");
  });

  test("a setup answer for an address no longer in the Server field is dropped", async () => {
    const page = await open({ storage: { "corvandel.admin.login": LOGIN }, answers: { setup_status: [{ hold: true }, { reply: false }] } });
    await until(async () => (await named(page, "setup_status")).length === 1);
    await page.fill("#server", "https://other.example:8443");
    await page.evaluate(() => window.__bridge.release("setup_status", { reply: true }));
    await page.waitForTimeout(100);
    assert.equal(await page.locator(".setupnote").count(), 0);
  });
});

describe("reload", () => {
  const STEPS = [
    ["users", "list_users"],
    ["groups", "list_groups"],
    ["depots", "list_depots"],
    ["permissions", "list_permissions"],
    ["server", "server_info"],
    ["Vorn status", "vorn_server_info"],
    ["registrations", "list_registrations"],
    ["denied", "list_denied_ips"],
  ];
  test("each failing step is logged under its name and the later steps still run in order", async () => {
    for (const [name, cmd] of STEPS) {
      const page = await open({ storage: { "corvandel.admin.login": LOGIN }, answers: { [cmd]: { error: "server error 500: boom" } } });
      await until(async () => (await commandNames(page)).includes("setup_status"));
      await signIn(page);
      await signedIn(page);
      const after = (await commandNames(page)).slice(-8);
      assert.deepEqual(
        after,
        STEPS.map(([, c]) => c),
        name,
      );
      const lines = await logLines(page);
      assert.deepEqual(lines.slice(-2), ["Connected as admin@example.com.", `${name}: server error 500: boom`], name);
      await page.context().close();
    }
  });

  test("a status without its settings is logged under the step name", async () => {
    const page = await open({
      storage: { "corvandel.admin.login": LOGIN },
      answers: { vorn_server_info: { reply: { version: "x", active: true, online: false, config_revision: "r" } } },
    });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await signIn(page);
    await signedIn(page);
    assert.match((await logLines(page)).at(-1), /^Vorn server: /);
  });

  test("Refresh is disabled while the reload after sign-in runs, and reloads the eight lists", async () => {
    const page = await open({ storage: { "corvandel.admin.login": LOGIN }, answers: { list_denied_ips: [{ hold: true }, { reply: [] }] } });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await signIn(page);
    await until(async () => (await named(page, "list_denied_ips")).length === 1);
    assert.equal(await page.isDisabled("text=Refresh"), true);
    await page.evaluate(() => window.__bridge.release("list_denied_ips", { reply: [] }));
    await page.waitForSelector("button.ghost:text('Refresh'):not([disabled])");
    await page.click("text=Refresh");
    await until(async () => (await named(page, "list_denied_ips")).length === 2);
    assert.equal((await named(page, "list_users")).length, 2);
  });
});

describe("frame", () => {
  test("the log: empty shows only its header; ok leaves it closed; error opens it; the count stays red", async () => {
    const page = await open({ storage: { "corvandel.admin.login": LOGIN }, answers: { trust: { reply: { pinned: false, fingerprint: null } } } });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    assert.equal(await page.textContent(".loghdr"), "▸ Log");
    await signIn(page);
    await signedIn(page);
    assert.equal(await page.locator(".logpanel.open").count(), 0, "info and ok lines leave it closed");
    assert.equal(await page.textContent(".loghdr"), "▸ Log\u00a02");
    assert.equal(await page.getAttribute(".logcount", "class"), "logcount");
    await page.evaluate(() => (window.__bridge.script.list_users = { error: "server error 401: expired" }));
    await page.click("text=Refresh");
    await page.waitForSelector(".logpanel.open");
    assert.equal(await page.getAttribute(".logrow:last-child", "class"), "logrow error");
    await page.click(".loghdr");
    assert.equal(await page.locator(".logpanel.open").count(), 0);
    assert.equal(await page.getAttribute(".logcount", "class"), "logcount err");
  });

  test("tabs: nine buttons in order; the Access badge counts registrations and is never 0", async () => {
    const regs = [{ id: "55555555-5555-4555-8555-555555555555", email: "r@example.com", display_name: "R", created_ip: "10.0.0.1" }];
    const page = await open({ storage: { "corvandel.admin.login": LOGIN }, answers: { list_registrations: [{ reply: regs }, { reply: [] }] } });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await signIn(page);
    await signedIn(page);
    const texts = await page.locator(".tabs button").allTextContents();
    assert.deepEqual(texts, [
      "🏠 Home",
      "Server",
      "👥 Users & Groups",
      "🔑 Permissions",
      "🗄 Depots",
      "🛂 Access1",
      "🤖 CI Tokens",
      "⚡ Triggers",
      "📜 Audit",
    ]);
    assert.equal(await page.textContent(".tabs button.active"), "🏠 Home");
    await page.click(".tabs button:has-text('Depots')");
    assert.equal(await page.textContent(".tabs button.active"), "🗄 Depots");
    await page.click("text=Refresh");
    await until(async () => (await page.locator(".badge").count()) === 0, 5000, "the badge to go");
  });

  test("server text is shown as text and runs nothing", async () => {
    const evil = '<img src=x onerror="window.__ran=1">';
    const page = await open({
      storage: { "corvandel.admin.login": LOGIN },
      answers: {
        connect: { reply: { email: evil, token: "t" } },
        server_info: { reply: { version: evil, uptime_secs: 0, hostname: evil, disk: { total: 0, free: 0, used: 0, mount: evil } } },
      },
    });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await signIn(page);
    await signedIn(page);
    assert.equal(await page.textContent(".titlebar .muted"), `${evil} @ ${SERVER}`);
    assert.equal(await page.textContent('.kv:has(span:text-is("Host")) b'), evil);
    assert.equal(await page.locator("img").count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    // A total of 0: no bar, and no NaN anywhere.
    assert.equal(await page.locator(".bar").count(), 0);
    assert.ok(!(await page.textContent(".card.wide")).includes("NaN"));
  });

  test("the dashboard before the first server information, and after a failed status", async () => {
    const page = await open({
      storage: { "corvandel.admin.login": LOGIN },
      answers: { server_info: { hold: true }, vorn_server_info: { error: "server error 404: not found" } },
    });
    await until(async () => (await commandNames(page)).includes("setup_status"));
    await signIn(page);
    await until(async () => (await named(page, "server_info")).length === 1);
    const kv = async (label) => page.textContent(`.kv:has(span:text-is("${label}")) b`);
    assert.equal(await page.textContent(".card.wide .muted"), "(loading…)");
    assert.equal(await page.textContent(".card.wide h3"), "Disk Space — server");
    for (const label of ["Host", "Control API", "Uptime"]) assert.equal(await kv(label), "—", label);
    await page.evaluate(() => window.__bridge.release("server_info", { reply: { version: "1", uptime_secs: 59, hostname: "h", disk: null } }));
    await signedIn(page);
    assert.equal(await kv("Vorn server"), "— · Unknown");
    assert.equal(await kv("Uptime"), "0m");
    assert.equal(await page.textContent(".card.wide .muted"), "(loading…)");
    assert.ok((await logLines(page)).includes("Vorn status: server error 404: not found"));
  });
});
