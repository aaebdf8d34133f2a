// The Server tab against a stand-in for the shell's bridge: the managed server's status, the
// sign-in and behaviour settings and their applies, the restart and the shared stores.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { FINGERPRINT_A, calls, commandNames, logLines, standInPage, until, usePages } from "./harness.js";

const SERVER = "https://vorn.example:8443";
const STORAGE = {
  "corvandel.admin.login": JSON.stringify({ server: SERVER, user: "admin@example.com" }),
  [`corvandel.fp.${SERVER}`]: FINGERPRINT_A,
};

const pages = usePages();

const AUTH = () => ({
  jwt_issuer: ["https://id.example/"],
  jwt_audience: ["vorn-api"],
  jwks_endpoint: "",
  permission_claim: "perms",
  resource_claim: "",
  resource_id_claim: "rid",
  resource_id_template: "repo:{id}",
  resource_wildcard: "*",
  identity_claim: "sub",
  baseline_access: "denied",
});

const TUNING = () => ({
  quic_stream_message_limit: 64,
  quic_connection_inflight_limit: null,
  quic_permit_timeout_ms: 500,
  quic_internal_stream_message_limit: null,
  quic_internal_connection_inflight_limit: 128,
  quic_internal_permit_timeout_ms: null,
  presigned_url_extra_content_types: ["application/x-vorn-pack"],
  presigned_url_denied_content_types: ["text/html"],
  public_services: { admin_service: true, lock_service: false, metrics_export_service: true, storage_service: true },
  forwarded_rpcs: { repository_get: true, revision_branch_list: false },
  forwarded_timeouts: { connect_timeout_secs: 30, keepalive_interval_secs: null },
  user_agent_patterns: ["^vorn-cli/", "^vorn-desktop/"],
  unknown_user_agent_sample_rate: 0.25,
  lock_store_mode: "local",
});

const STATUS = ({ auth = {}, tuning = {}, ...rest } = {}) => ({
  version: "2.0.1",
  active: true,
  online: true,
  config_revision: "r1",
  ...rest,
  auth: { ...AUTH(), ...auth },
  tuning: { ...TUNING(), ...tuning },
});

const named = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const count = async (page, cmd) => (await named(page, cmd)).length;
const release = (page, cmd, answer) => page.evaluate(([c, a]) => window.__bridge.release(c, a), [cmd, answer]);
const kv = (page, label) => page.textContent(`.kv:has(span:text-is("${label}")) b`);
const field = (page, label) => page.getByLabel(label);
const check = (page, label) => page.locator("label.servercheck", { hasText: new RegExp(`^${label}`) }).locator("input");
const lastLog = async (page) => (await logLines(page)).at(-1);

// Replies whose JSON text the test gives itself (to carry integers beyond 2^53), and a record of
// the messages that the page posts as JSON text. Installed over the stand-in once it is there.
async function exactReplies(page, texts) {
  await page.evaluate((raw) => {
    const ipc = window.webkit.messageHandlers.ipc;
    const post = ipc.postMessage.bind(ipc);
    window.__posted = [];
    ipc.postMessage = (message) => {
      if (typeof message === "string") window.__posted.push(message);
      const object = typeof message === "string" ? JSON.parse(message) : message;
      const answered = post(object);
      const queue = raw[object.cmd];
      if (!queue) return answered;
      const text = queue.length > 1 ? queue.shift() : queue[0];
      return answered.then(() => text);
    };
  }, texts);
}
const posted = (page) => page.evaluate(() => window.__posted);

// A signed-in page showing the Server tab, with the status loaded.
async function serverTab(answers = {}, { texts } = {}) {
  const page = await standInPage(pages.browser, pages.url, { storage: STORAGE, answers: { vorn_server_info: { reply: STATUS() }, ...answers } });
  await until(async () => (await commandNames(page)).includes("setup_status"));
  if (texts) await exactReplies(page, texts);
  await page.fill("#password", "pw");
  await page.click("button.primary");
  await page.waitForSelector(".toolbar");
  await until(async () => (await commandNames(page)).includes("list_denied_ips"), 5000, "the reload");
  await page.click(".tabs button:text-is('Server')");
  await page.waitForSelector(".serverintro");
  return page;
}

describe("status", () => {
  test("the status card for a running server, a stopped one and no status", async () => {
    const cases = [
      [{ reply: STATUS() }, ["2.0.1", "Running", "Reachable"]],
      [{ reply: STATUS({ version: "", active: false, online: false }) }, ["Unavailable", "Stopped", "Unreachable"]],
      [{ reply: STATUS({ version: "2.1.0-rc1", active: true, online: false }) }, ["2.1.0-rc1", "Running", "Unreachable"]],
      [{ error: "server error 404: not found" }, ["Unavailable", "Unknown", "Unknown"]],
    ];
    for (const [answer, [version, service, port]] of cases) {
      const page = await serverTab({ vorn_server_info: answer });
      const what = JSON.stringify(answer).slice(0, 80);
      assert.equal(await kv(page, "Version"), version, what);
      assert.equal(await kv(page, "Service"), service, what);
      assert.equal(await kv(page, "Connection port"), port, what);
      assert.equal(await page.isDisabled("text=Restart Vorn server"), "error" in answer, what);
      await page.context().close();
    }
  });

  test("the introduction's texts, and the cards in order", async () => {
    const page = await serverTab();
    assert.equal(await page.textContent(".serverintro h2"), "Vorn Server Settings");
    assert.deepEqual(await page.locator(".serverintro p").allTextContents(), [
      "Inspect and configure the Vorn server connected to this Admin session. Changes affect everyone using that server.",
      "This panel edits the server's local configuration overrides. Defaults and environment overrides are not combined here. Applying either settings group restarts Vorn and briefly interrupts connections.",
    ]);
    assert.deepEqual(await page.locator(".servergrid > .card > h3").allTextContents(), [
      "Vorn server",
      "Sign-in and Repository Access",
      "Shared stores on server host",
      "QUIC request limits",
      "Public services",
      "Client Identification in Telemetry",
      "Content Types for Signed Download Links",
      "Apply Server Behavior Settings",
    ]);
    assert.equal(await page.locator(".card.serversave").count(), 1);
    assert.equal(await page.textContent(".storeoutput"), "Run inspection to load shared-store state.");
    assert.deepEqual(page.problems, []);
  });

  test("a failed load shows the error paragraph without behaviour cards; Check status recovers", async () => {
    const page = await serverTab({ vorn_server_info: [{ error: "server error 404: not found" }, { reply: STATUS() }] });
    assert.equal(
      await page.textContent(".serverintro p.error"),
      "Server settings could not be loaded. This panel requires a control API with Vorn Server support. Details: server error 404: not found",
    );
    assert.equal(await page.locator(".card.serversave").count(), 0);
    assert.equal(await field(page, "Accepted token issuers").isDisabled(), true);
    assert.equal(await page.isDisabled("text=Apply sign-in settings and restart Vorn"), true);
    assert.equal(await lastLog(page), "Vorn status: server error 404: not found");
    await page.click("text=Check status");
    await page.waitForSelector(".card.serversave");
    assert.equal(await page.locator("p.error").count(), 0);
    assert.equal(await field(page, "Accepted token issuers").isDisabled(), false);
    assert.equal(await field(page, "Accepted token issuers").inputValue(), "https://id.example/");
    assert.equal(await kv(page, "Service"), "Running");
  });

  test("a reply that is no status is reported and leaves no status", async () => {
    const page = await serverTab({ vorn_server_info: [{ reply: STATUS() }, { reply: { version: "x", active: true } }] });
    await page.click("text=Check status");
    await page.waitForSelector("p.error");
    assert.equal(await lastLog(page), "Vorn status: the status carries no settings");
    assert.equal(await page.locator(".card.serversave").count(), 0);
    assert.equal(await kv(page, "Version"), "Unavailable");
  });
});

describe("sign-in settings", () => {
  test("labels, help texts and the select, as the form shows them", async () => {
    const page = await serverTab();
    const labels = await page
      .locator(".card:has(h3:text-is('Sign-in and Repository Access')) label.serverfield")
      .evaluateAll((ls) => ls.map((l) => [l.firstChild.textContent.trim(), l.querySelector(".fieldhelp").textContent]));
    assert.deepEqual(
      labels.map(([l]) => l),
      [
        "Accepted token issuers",
        "Accepted token audiences",
        "Signing-key address / JWKS (optional)",
        "Permission claim (optional)",
        "Repository-grants claim (optional)",
        "Resource ID field",
        "Resource name template",
        "All-repositories resource name",
        "User identity claim",
        "Repository IDs visible without an explicit grant",
      ],
    );
    assert.equal(
      labels[0][1],
      "One issuer address per line. Vorn discovers signing keys from the first issuer unless a key address is provided below.",
    );
    assert.equal(labels[9][1], "Controls repository listing only. It does not grant access to repository contents.");
    const select = field(page, "Repository IDs visible without an explicit grant");
    assert.deepEqual(await select.locator("option").allTextContents(), ["Only granted repositories", "All reachable repository IDs"]);
    assert.equal(await select.inputValue(), "denied");
    const spell = await page
      .locator(".card:has(h3:text-is('Sign-in and Repository Access')) :is(input, textarea)")
      .evaluateAll((els) => els.map((e) => e.spellcheck));
    assert.deepEqual(spell, Array(9).fill(false));
    assert.equal(await page.getByLabel("Accepted token issuers").getAttribute("rows"), "2");
  });

  test("apply: the ten members in order, lists by the line rule, busy until the reload, then the ok line", async () => {
    const page = await serverTab({ vorn_server_apply_auth: { hold: true } });
    await field(page, "Accepted token issuers").fill("  https://a.example/ \r\n\r\n\n https://b.example/\r\n   \n");
    await field(page, "Accepted token audiences").fill("\n\n");
    await field(page, "User identity claim").fill("  email  ");
    await field(page, "Signing-key address / JWKS (optional)").fill("   ");
    await field(page, "Repository IDs visible without an explicit grant").selectOption("reachable");
    await page.click("text=Apply sign-in settings and restart Vorn");
    await until(async () => (await count(page, "vorn_server_apply_auth")) === 1);

    // Busy: the actions and the sign-in fields wait; the behaviour fields do not.
    for (const text of [
      "Check status",
      "Restart Vorn server",
      "Load server shared stores",
      "Apply sign-in settings and restart Vorn",
      "Apply server behavior settings and restart Vorn",
    ]) {
      assert.equal(await page.isDisabled(`button:text-is("${text}")`), true, text);
    }
    assert.equal(await field(page, "User identity claim").isDisabled(), true);
    assert.equal(await field(page, "Public: requests per stream").isDisabled(), false);
    assert.equal(await check(page, "Administration").isDisabled(), false);
    assert.equal(await page.isDisabled("text=Refresh"), true);

    const [call] = await named(page, "vorn_server_apply_auth");
    assert.deepEqual(Object.keys(call.args), ["server", "token", "configRevision", "auth"]);
    assert.deepEqual(call.args, {
      server: SERVER,
      token: "tok-1",
      configRevision: "r1",
      auth: {
        jwt_issuer: ["https://a.example/", "https://b.example/"],
        jwt_audience: [],
        jwks_endpoint: "",
        permission_claim: "perms",
        resource_claim: "",
        resource_id_claim: "rid",
        resource_id_template: "repo:{id}",
        resource_wildcard: "*",
        identity_claim: "email",
        baseline_access: "reachable",
      },
    });
    assert.deepEqual(Object.keys(call.args.auth), Object.keys(AUTH()));

    const before = await count(page, "vorn_server_info");
    await release(page, "vorn_server_apply_auth", { reply: STATUS({ config_revision: "r2" }) });
    await page.waitForSelector("button:text-is('Check status'):not([disabled])");
    assert.equal(await count(page, "vorn_server_info"), before + 1, "the status is reloaded");
    assert.equal(await lastLog(page), "Vorn authentication settings applied; server restarted and came online.");
    // The reload refilled the form from the server.
    assert.equal(await field(page, "User identity claim").inputValue(), "sub");
  });

  test("an apply whose reply says the server is not online logs that as an error", async () => {
    const page = await serverTab({ vorn_server_apply_auth: { reply: STATUS({ online: false }) } });
    await page.click("text=Apply sign-in settings and restart Vorn");
    await until(async () => (await logLines(page)).some((l) => l.startsWith("Vorn authentication")));
    const lines = await logLines(page);
    assert.ok(lines.includes("Vorn authentication settings applied; server restarted but did not come online."), lines.join("\n"));
    assert.ok(!lines.some((l) => l.includes("came online.") && !l.includes("did not")), lines.join("\n"));
    assert.equal(await page.locator(".logrow.error", { hasText: "did not come online" }).count(), 1);
  });

  test("a refused apply is logged and the form is reloaded from the server", async () => {
    const page = await serverTab({ vorn_server_apply_auth: { error: "server error 409: the configuration revision is stale" } });
    await field(page, "Resource ID field").fill("changed");
    const before = await count(page, "vorn_server_info");
    await page.click("text=Apply sign-in settings and restart Vorn");
    await until(async () => (await count(page, "vorn_server_info")) === before + 1);
    await page.waitForSelector("button:text-is('Check status'):not([disabled])");
    assert.equal(await lastLog(page), "Vorn settings: server error 409: the configuration revision is stale");
    assert.equal(await field(page, "Resource ID field").inputValue(), "rid");
  });

  test("an unknown baseline access is shown, selectable and sent back unchanged", async () => {
    const page = await serverTab({
      vorn_server_info: { reply: STATUS({ auth: { baseline_access: "granted-plus" } }) },
      vorn_server_apply_auth: { reply: STATUS() },
    });
    const select = field(page, "Repository IDs visible without an explicit grant");
    assert.equal(await select.inputValue(), "granted-plus");
    assert.deepEqual(await select.locator("option").allTextContents(), [
      "Only granted repositories",
      "All reachable repository IDs",
      "granted-plus",
    ]);
    await select.selectOption("reachable");
    assert.equal(await select.locator("option").count(), 3, "the server's value stays offered");
    await select.selectOption("granted-plus");
    await page.click("text=Apply sign-in settings and restart Vorn");
    await until(async () => (await count(page, "vorn_server_apply_auth")) === 1);
    assert.equal((await named(page, "vorn_server_apply_auth"))[0].args.auth.baseline_access, "granted-plus");
  });
});

describe("restart", () => {
  test("a restart updates the status rows and keeps unapplied edits; Check status discards them", async () => {
    const page = await serverTab({ vorn_server_restart: { reply: STATUS({ version: "2.0.2" }) } });
    await field(page, "Permission claim (optional)").fill("edited.claim");
    await field(page, "Public: requests per stream").fill("99");
    await check(page, "Administration").uncheck();
    const before = await count(page, "vorn_server_info");
    await page.click("text=Restart Vorn server");
    await until(async () => (await lastLog(page)) === "Vorn server restarted and came online.");
    assert.equal(await kv(page, "Version"), "2.0.2");
    assert.equal(await count(page, "vorn_server_info"), before, "no reload after a restart");
    assert.equal(await field(page, "Permission claim (optional)").inputValue(), "edited.claim");
    assert.equal(await field(page, "Public: requests per stream").inputValue(), "99");
    assert.equal(await check(page, "Administration").isChecked(), false);
    assert.deepEqual((await named(page, "vorn_server_restart"))[0].args, { server: SERVER, token: "tok-1" });

    await page.click("text=Check status");
    await until(async () => (await count(page, "vorn_server_info")) === before + 1);
    await until(async () => (await field(page, "Permission claim (optional)").inputValue()) === "perms");
    assert.equal(await field(page, "Public: requests per stream").inputValue(), "64");
    assert.equal(await check(page, "Administration").isChecked(), true, "the nested map is the server's again");
    assert.equal(await kv(page, "Version"), "2.0.1");
  });

  test("a restart whose reply says the server is not online logs an error, not came online", async () => {
    const page = await serverTab({ vorn_server_restart: { reply: STATUS({ online: false }) } });
    await page.click("text=Restart Vorn server");
    await until(async () => (await kv(page, "Connection port")) === "Unreachable");
    assert.equal(await lastLog(page), "Vorn server restarted but did not come online.");
    assert.equal(await page.locator(".logrow.error", { hasText: "did not come online" }).count(), 1);
    assert.ok(!(await logLines(page)).includes("Vorn server restarted and came online."));
  });

  test("a failed restart is logged and the status reloaded", async () => {
    const page = await serverTab({ vorn_server_restart: { error: "network error: connection reset" } });
    const before = await count(page, "vorn_server_info");
    await page.click("text=Restart Vorn server");
    await until(async () => (await count(page, "vorn_server_info")) === before + 1);
    assert.ok((await logLines(page)).includes("Vorn restart: network error: connection reset"));
  });

  test("an action while busy does nothing", async () => {
    const page = await serverTab({ vorn_server_restart: { hold: true } });
    await page.click("text=Restart Vorn server");
    await until(async () => (await count(page, "vorn_server_restart")) === 1);
    // The buttons are disabled; a call that gets through anyway must not start a second action.
    await page.locator("button:text-is('Restart Vorn server')").evaluate((b) => {
      b.disabled = false;
      b.click();
    });
    await page.locator("button:text-is('Apply server behavior settings and restart Vorn')").evaluate((b) => {
      b.disabled = false;
      b.click();
    });
    await page.waitForTimeout(50);
    assert.equal(await count(page, "vorn_server_restart"), 1);
    assert.equal(await count(page, "vorn_server_apply_tuning"), 0);
    await release(page, "vorn_server_restart", { reply: STATUS() });
    await page.waitForSelector("button:text-is('Restart Vorn server'):not([disabled])");
  });
});

// Answers of the status that overlap: two presses of Check status (it does not wait for the
// busy flag), or a restart beside a reload (neither the Access tab's Refresh nor a reload under
// way waits for it). The older answer is held back and released as the case says; the card must
// show the newest state the server told, and no error of an older failure beside it.
describe("overlapping status answers", () => {
  const hold = (page, cmd) => page.evaluate((c) => (window.__bridge.script[c] = { hold: true }), cmd);
  const held = (page, cmd) => page.evaluate((c) => window.__bridge.held.filter((h) => h.cmd === c).length, cmd);
  const waitHeld = (page, cmd, n) => until(async () => (await held(page, cmd)) === n, 5000, `${n} held ${cmd}`);
  const errorParagraphs = (page) => page.locator(".serverintro p.error").count();
  const TIMED_OUT = { error: "network error: timed out" };

  for (const [what, newerFirst] of [
    ["the older load fails after the newer one has started, then the newer answers", false],
    ["the newer load answers first, then the older one fails", true],
  ]) {
    test(`Check status twice: ${what}`, async () => {
      const page = await serverTab();
      await hold(page, "vorn_server_info");
      await page.click("text=Check status");
      await waitHeld(page, "vorn_server_info", 1);
      await page.click("text=Check status");
      await waitHeld(page, "vorn_server_info", 2);
      const newer = { reply: STATUS({ version: "2.0.2" }) };
      if (newerFirst) {
        await page.evaluate((a) => window.__bridge.release("vorn_server_info", a, true), newer);
        await until(async () => (await kv(page, "Version")) === "2.0.2", 5000, "the newer status");
        await release(page, "vorn_server_info", TIMED_OUT);
      } else {
        await release(page, "vorn_server_info", TIMED_OUT);
        await until(async () => (await lastLog(page)) === "Vorn status: network error: timed out", 5000, "the older failure");
        await release(page, "vorn_server_info", newer);
      }
      await until(async () => (await kv(page, "Version")) === "2.0.2", 5000, "the newer status");
      await page.waitForSelector(".card.serversave");
      assert.equal(await errorParagraphs(page), 0, "no error of the older load beside the newer status");
      assert.equal(await kv(page, "Service"), "Running");
      assert.deepEqual(page.problems, []);
    });
  }

  // The reload's status load fails while the server restarts; then the restart answers.
  const accessRefresh = async (page) => {
    await page.click(".tabs button:text-is('🛂 Access')");
    await page.click(".tabbody .panehdr button:text-is('Refresh')");
  };
  const restart = async (page) => {
    await page.click(".tabs button:text-is('Server')");
    await page.click("text=Restart Vorn server");
  };
  // `stalled`: a step of the reload before the status that is still under way when the restart
  // is pressed, so that the reload's status load is asked for after the restart.
  for (const [what, first, second, stalled] of [
    ["the Access tab's Refresh pressed while a restart runs", restart, accessRefresh, null],
    ["a restart pressed while a Refresh is under way", accessRefresh, restart, "list_users"],
  ]) {
    test(`a restart's answer is shown over a reload's failure during it: ${what}`, async () => {
      const page = await serverTab();
      await hold(page, "vorn_server_restart");
      await hold(page, "vorn_server_info");
      if (stalled) await hold(page, stalled);
      const denied = await count(page, "list_denied_ips");
      await first(page);
      if (stalled) await waitHeld(page, stalled, 1);
      await second(page);
      await waitHeld(page, "vorn_server_restart", 1);
      if (stalled) await release(page, stalled, { reply: [] });
      await waitHeld(page, "vorn_server_info", 1);
      await release(page, "vorn_server_info", { error: "network error: Connection refused" });
      await until(async () => (await count(page, "list_denied_ips")) > denied, 5000, "the reload's end");
      await release(page, "vorn_server_restart", { reply: STATUS({ version: "2.0.3" }) });
      await until(async () => (await lastLog(page)) === "Vorn server restarted and came online.", 5000, "the restart's answer");
      await page.click(".tabs button:text-is('Server')");
      assert.equal(await kv(page, "Version"), "2.0.3");
      assert.equal(await kv(page, "Connection port"), "Reachable");
      assert.equal(await errorParagraphs(page), 0, "no error of the reload beside the restart's status");
      assert.equal(await page.isDisabled("text=Restart Vorn server"), false);
      assert.deepEqual(page.problems, []);
    });
  }
});

describe("shared stores", () => {
  test("hint, loading, the trimmed output, none reported, and a failure", async () => {
    const page = await serverTab({
      vorn_shared_stores: [{ hold: true }, { reply: { output: " \n\t " } }, { error: "server error 502: host unreachable" }],
    });
    const box = () => page.textContent(".storeoutput");
    assert.equal(await box(), "Run inspection to load shared-store state.");
    await page.click("text=Load server shared stores");
    await until(async () => (await box()) === "Loading server shared stores…");
    await release(page, "vorn_shared_stores", { reply: { output: "\n  store main  /srv/vorn/main\n  repo  alpha\n\n" } });
    await until(async () => (await box()) === "store main  /srv/vorn/main\n  repo  alpha");
    await page.click("text=Load server shared stores");
    await until(async () => (await box()) === "No shared stores were reported by the server host.");
    await page.click("text=Load server shared stores");
    await until(async () => (await box()) === "server error 502: host unreachable");
    assert.equal(await lastLog(page), "Shared stores: server error 502: host unreachable");
    assert.deepEqual((await named(page, "vorn_shared_stores"))[0].args, { server: SERVER, token: "tok-1" });
  });
});

describe("behaviour settings", () => {
  test("cards: limits, services with their labels and the fallback, forwarding, lock storage, lists", async () => {
    const page = await serverTab();
    const quic = [
      ["Public: requests per stream", "64"],
      ["Public: requests per connection", ""],
      ["Public: permit wait (ms)", "500"],
      ["Internal: requests per stream", ""],
      ["Internal: requests per connection", "128"],
      ["Internal: permit wait (ms)", ""],
    ];
    for (const [label, value] of quic) {
      assert.equal(await field(page, label).inputValue(), value, label);
      assert.equal(await field(page, label).getAttribute("min"), "1", label);
    }
    const services = await page
      .locator("label.servercheck")
      .evaluateAll((ls) => ls.map((l) => [l.querySelector("span").firstChild.textContent, l.querySelector(".fieldhelp")?.textContent ?? null]));
    assert.deepEqual(services, [
      ["Administration", "Server administration requests."],
      ["File locks", "Handle file-lock requests."],
      ["metrics export service", "Enable this service for client requests."],
      ["Data storage", "Store and retrieve repository data."],
      ["Read repository details", null],
      ["List branches", null],
    ]);
    assert.equal(await page.textContent(".card h4"), "Requests forwarded to another server");
    const timeout = field(page, "connect timeout secs");
    assert.equal(await timeout.inputValue(), "30");
    assert.equal(await timeout.getAttribute("placeholder"), "Server default");
    assert.equal(await timeout.getAttribute("max"), "86400");
    assert.equal(await field(page, "keepalive interval secs").inputValue(), "");
    const lock = field(page, "File-lock storage");
    assert.equal(await lock.inputValue(), "local");
    assert.deepEqual(await lock.locator("option").allTextContents(), ["Store locks on this server", "Disable lock storage"]);
    assert.equal(await field(page, "Recognized client-name patterns").inputValue(), "^vorn-cli/\n^vorn-desktop/");
    assert.equal(await field(page, "Recognized client-name patterns").getAttribute("placeholder"), "One pattern per line");
    assert.equal(await field(page, "Unknown-client sample rate").inputValue(), "0.25");
    assert.equal(await field(page, "Unknown-client sample rate").getAttribute("step"), "0.01");
    assert.equal(await field(page, "Additional allowed content types").inputValue(), "application/x-vorn-pack");
    assert.equal(await field(page, "Denied content types").inputValue(), "text/html");
    assert.equal(await page.locator("text=Forwarding is not configured on this server.").count(), 0);
  });

  test("apply: every member as edited, blanks as null, lists by the line rule; then the ok line and a reload", async () => {
    const page = await serverTab({ vorn_server_apply_tuning: { reply: STATUS() } });
    await field(page, "Public: requests per stream").fill("");
    await field(page, "Public: requests per connection").fill("16");
    await field(page, "Internal: permit wait (ms)").fill("2500");
    await check(page, "Administration").uncheck();
    await check(page, "metrics export service").uncheck();
    await check(page, "List branches").check();
    await field(page, "connect timeout secs").fill("");
    await field(page, "keepalive interval secs").fill("45");
    await field(page, "File-lock storage").selectOption("none");
    await field(page, "Recognized client-name patterns").fill(" ^a/ \r\n\r\n^b/\n  ");
    await field(page, "Unknown-client sample rate").fill("0.5");
    await field(page, "Additional allowed content types").fill("");
    await field(page, "Denied content types").fill("text/html\nimage/svg+xml\n");
    const before = await count(page, "vorn_server_info");
    await page.click("text=Apply server behavior settings and restart Vorn");
    await until(async () => (await count(page, "vorn_server_info")) === before + 1);
    await page.waitForSelector("button:text-is('Check status'):not([disabled])");
    const [call] = await named(page, "vorn_server_apply_tuning");
    assert.deepEqual(Object.keys(call.args), ["server", "token", "configRevision", "tuning"]);
    assert.equal(call.args.configRevision, "r1");
    assert.deepEqual(call.args.tuning, {
      quic_stream_message_limit: null,
      quic_connection_inflight_limit: 16,
      quic_permit_timeout_ms: 500,
      quic_internal_stream_message_limit: null,
      quic_internal_connection_inflight_limit: 128,
      quic_internal_permit_timeout_ms: 2500,
      presigned_url_extra_content_types: [],
      presigned_url_denied_content_types: ["text/html", "image/svg+xml"],
      public_services: { admin_service: false, lock_service: false, metrics_export_service: false, storage_service: true },
      forwarded_rpcs: { repository_get: true, revision_branch_list: true },
      forwarded_timeouts: { connect_timeout_secs: null, keepalive_interval_secs: 45 },
      user_agent_patterns: ["^a/", "^b/"],
      unknown_user_agent_sample_rate: 0.5,
      lock_store_mode: "none",
    });
    assert.deepEqual(Object.keys(call.args.tuning), Object.keys(TUNING()));
    assert.equal(await lastLog(page), "Vorn server settings applied; server restarted and came online.");
    assert.equal(await check(page, "Administration").isChecked(), true, "reloaded from the server");
  });

  test("an apply whose reply says the server is not online logs that as an error", async () => {
    const page = await serverTab({ vorn_server_apply_tuning: { reply: STATUS({ online: false, active: false }) } });
    await page.click("text=Apply server behavior settings and restart Vorn");
    await until(async () => (await logLines(page)).some((l) => l.startsWith("Vorn server settings")));
    const lines = await logLines(page);
    assert.ok(lines.includes("Vorn server settings applied; server restarted but did not come online."), lines.join("\n"));
    assert.equal(await page.locator(".logrow.error", { hasText: "did not come online" }).count(), 1);
  });

  test("a blank sample rate goes as null; the refusal is logged and the reload restores the field", async () => {
    const refusal = "invalid args `tuning` for command `vorn_server_apply_tuning`: invalid type: null, expected f64";
    const page = await serverTab({ vorn_server_apply_tuning: { error: refusal } });
    await field(page, "Unknown-client sample rate").fill("");
    await field(page, "Public: requests per stream").fill("7");
    await page.click("text=Apply server behavior settings and restart Vorn");
    await until(async () => (await field(page, "Unknown-client sample rate").inputValue()) === "0.25");
    const [call] = await named(page, "vorn_server_apply_tuning");
    assert.equal(call.args.tuning.unknown_user_agent_sample_rate, null);
    assert.ok((await logLines(page)).includes(`Vorn settings: ${refusal}`));
    assert.equal(await field(page, "Public: requests per stream").inputValue(), "64", "edits are discarded");
  });

  test("without forwarding: the note, and both nulls sent back unchanged", async () => {
    const page = await serverTab({
      vorn_server_info: { reply: STATUS({ tuning: { forwarded_rpcs: null, forwarded_timeouts: { a: 1 } } }) },
      vorn_server_apply_tuning: { reply: STATUS() },
    });
    await page.waitForSelector("text=Forwarding is not configured on this server.");
    assert.equal(await page.locator(".card h4").count(), 0);
    await page.click("text=Apply server behavior settings and restart Vorn");
    await until(async () => (await count(page, "vorn_server_apply_tuning")) === 1);
    const { tuning } = (await named(page, "vorn_server_apply_tuning"))[0].args;
    assert.equal(tuning.forwarded_rpcs, null);
    assert.deepEqual(tuning.forwarded_timeouts, { a: 1 });
  });

  test("a sparse status: missing members show as blank or not configured, and stay missing", async () => {
    const sparse = { presigned_url_extra_content_types: [], presigned_url_denied_content_types: [], user_agent_patterns: [] };
    const page = await serverTab({
      vorn_server_info: { reply: { ...STATUS(), tuning: sparse } },
      vorn_server_apply_tuning: { reply: STATUS() },
    });
    await page.waitForSelector("text=Forwarding is not configured on this server.");
    assert.equal(await field(page, "Public: requests per stream").inputValue(), "");
    assert.equal(await page.locator("label.servercheck").count(), 0);
    assert.equal(await field(page, "File-lock storage").inputValue(), "");
    assert.equal(await field(page, "Unknown-client sample rate").inputValue(), "");
    await page.click("text=Apply server behavior settings and restart Vorn");
    await until(async () => (await count(page, "vorn_server_apply_tuning")) === 1);
    assert.deepEqual((await named(page, "vorn_server_apply_tuning"))[0].args.tuning, sparse);
    assert.deepEqual(page.problems, []);
  });

  test("an unknown lock storage mode is shown, selectable and sent back unchanged", async () => {
    const page = await serverTab({
      vorn_server_info: { reply: STATUS({ tuning: { lock_store_mode: "cluster" } }) },
      vorn_server_apply_tuning: { reply: STATUS() },
    });
    const lock = field(page, "File-lock storage");
    assert.equal(await lock.inputValue(), "cluster");
    assert.deepEqual(await lock.locator("option").allTextContents(), ["Store locks on this server", "Disable lock storage", "cluster"]);
    await lock.selectOption("none");
    await lock.selectOption("cluster");
    await page.click("text=Apply server behavior settings and restart Vorn");
    await until(async () => (await count(page, "vorn_server_apply_tuning")) === 1);
    assert.equal((await named(page, "vorn_server_apply_tuning"))[0].args.tuning.lock_store_mode, "cluster");
  });
});

describe("limits beyond 2^53", () => {
  const MAX = "18446744073709551615";
  // A status whose JSON text carries integers that a number cannot hold.
  const statusText = () =>
    JSON.stringify(
      STATUS({
        tuning: {
          quic_stream_message_limit: "@MAX@",
          quic_internal_connection_inflight_limit: "@2^53+1@",
          forwarded_timeouts: { connect_timeout_secs: "@MAX@", keepalive_interval_secs: null },
        },
      }),
    )
      .replaceAll('"@MAX@"', MAX)
      .replaceAll('"@2^53+1@"', "9007199254740993");

  test("an untouched limit goes back exactly, and an edited one is exact too", async () => {
    const page = await serverTab({ vorn_server_apply_tuning: { reply: STATUS() } }, { texts: { vorn_server_info: [statusText()] } });
    assert.equal(await field(page, "Public: requests per stream").inputValue(), MAX);
    assert.equal(await field(page, "Internal: requests per connection").inputValue(), "9007199254740993");
    assert.equal(await field(page, "connect timeout secs").inputValue(), MAX);

    const apply = async (n) => {
      await page.click("text=Apply server behavior settings and restart Vorn");
      await until(async () => (await count(page, "vorn_server_info")) === n, 5000, "the reload");
      await page.waitForSelector("button:text-is('Check status'):not([disabled])");
    };
    const loads = await count(page, "vorn_server_info");
    await apply(loads + 1);
    let [text] = await posted(page);
    assert.ok(text.includes(`"quic_stream_message_limit":${MAX},`), text);
    assert.ok(text.includes('"quic_internal_connection_inflight_limit":9007199254740993,'), text);
    assert.ok(text.includes(`"forwarded_timeouts":{"connect_timeout_secs":${MAX},"keepalive_interval_secs":null}`), text);
    assert.ok(text.includes('"unknown_user_agent_sample_rate":0.25,'), text);
    assert.ok(text.startsWith('{"cmd":"vorn_server_apply_tuning","args":{"server":'), text);

    await field(page, "Public: requests per connection").fill("18446744073709551614");
    await apply(loads + 2);
    text = (await posted(page))[1];
    assert.ok(text.includes('"quic_connection_inflight_limit":18446744073709551614,'), text);
    assert.equal(await count(page, "vorn_server_apply_tuning"), 2);

    // Beyond 2^64 - 1: the exact digits reach the command, which is the one to refuse them.
    await field(page, "Public: requests per connection").fill("18446744073709551616");
    await apply(loads + 3);
    text = (await posted(page))[2];
    assert.ok(text.includes('"quic_connection_inflight_limit":18446744073709551616,'), text);
    assert.equal(await count(page, "vorn_server_apply_tuning"), 3);
    assert.equal(await field(page, "Public: requests per stream").inputValue(), MAX);
  });

  test("an edited limit or time-out is read as a number; what the command refuses, its own text says", async () => {
    const refusal = (what) => `invalid args \`tuning\` for command \`vorn_server_apply_tuning\`: ${what}, expected u64`;
    // text typed, the JSON the limit is sent as, the command's answer
    const cases = [
      ["1e3", "1000", { reply: STATUS() }],
      ["1.0", "1", { reply: STATUS() }],
      ["1.5", "1.5", { error: refusal("invalid type: floating point `1.5`") }],
      ["-1", "-1", { error: refusal("invalid value: integer `-1`") }],
      [MAX, MAX, { reply: STATUS() }],
      ["", "null", { reply: STATUS() }],
    ];
    const page = await serverTab({ vorn_server_apply_tuning: cases.map(([, , answer]) => answer) }, { texts: {} });
    const sent = [];
    for (const [typed, json, answer] of cases) {
      for (const label of ["Public: requests per connection", "keepalive interval secs"]) await field(page, label).fill(typed);
      const loads = await count(page, "vorn_server_info");
      await page.click("text=Apply server behavior settings and restart Vorn");
      await until(async () => (await count(page, "vorn_server_info")) === loads + 1, 5000, `the reload after ${typed}`);
      await page.waitForSelector("button:text-is('Check status'):not([disabled])");
      const calls = await named(page, "vorn_server_apply_tuning");
      assert.equal(calls.length, sent.length + 1, `${typed} reaches the command`);
      // A message with an integer beyond 2^53 is posted as its JSON text, every other as a value.
      const text = json === MAX ? (await posted(page)).at(-1) : JSON.stringify(calls.at(-1).args.tuning);
      assert.ok(text.includes(`"quic_connection_inflight_limit":${json},`), `${typed}: ${text}`);
      assert.ok(text.includes(`"keepalive_interval_secs":${json}}`), `${typed}: ${text}`);
      const want = "error" in answer ? `Vorn settings: ${answer.error}` : "Vorn server settings applied; server restarted and came online.";
      assert.equal(await lastLog(page), want, typed);
      sent.push(typed);
    }
  });

  test("without integers beyond 2^53 the message goes as a value, as every other call", async () => {
    const page = await serverTab({ vorn_server_apply_tuning: { reply: STATUS() } }, { texts: {} });
    await page.click("text=Apply server behavior settings and restart Vorn");
    await until(async () => (await count(page, "vorn_server_apply_tuning")) === 1);
    assert.deepEqual(await posted(page), []);
  });
});
