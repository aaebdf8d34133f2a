// The Server tab through the whole stack: the page as `console-bridge --http` serves it, the
// real command layer in front of fake-vorn's managed server, whose state the tests read beside
// the page. Each test reads that state before it changes it, so the order does not matter.
//   CONSOLE_BRIDGE=…/console-bridge FAKE_VORN=…/fake-vorn node --test test/stack/server.test.js
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { logLines, until } from "../page/harness.js";
import { skip, useStack } from "./stack.js";

const stack = useStack();
const WAIT = 15000;

const kv = (page, label) => page.textContent(`.kv:has(span:text-is("${label}")) b`);
const field = (page, label) => page.getByLabel(label);
const button = (page, text) => page.locator(`button:text-is("${text}")`);
const idle = (page) => page.waitForSelector("button:text-is('Check status'):not([disabled])", { timeout: WAIT });

// The line an action logs for the reply it got: the server says whether it came back online.
const onlineLine = (prefix, status) => `${prefix}${status.online === true ? " and came online." : " but did not come online."}`;

// The log lines written since `from`, once one of them starts with `prefix`.
async function linesAfter(page, from, prefix) {
  let lines = [];
  await until(
    async () => {
      lines = (await logLines(page)).slice(from);
      return lines.some((l) => l.startsWith(prefix));
    },
    WAIT,
    `a log line starting "${prefix}"`,
  );
  return lines;
}

async function serverTab() {
  const signedIn = await stack.signedInPage();
  const { page } = signedIn;
  await page.click(".tabs button:text-is('Server')");
  await page.waitForSelector(".serverintro", { timeout: WAIT });
  await page.waitForSelector(".card.serversave", { timeout: WAIT });
  await idle(page);
  return signedIn;
}

describe("server tab, full stack", { skip }, () => {
  test("status card, sign-in settings applied as the line list, a restart and the shared stores", async () => {
    const { page, seen, problems, context } = await serverTab();
    const before = await stack.call("vorn_server_info");

    // The status card says what the managed server says.
    assert.equal(await kv(page, "Version"), String(before.version));
    assert.equal(await kv(page, "Service"), before.active ? "Running" : "Stopped");
    assert.equal(await kv(page, "Connection port"), before.online ? "Reachable" : "Unreachable");
    assert.equal(await page.locator(".serverintro p.error").count(), 0);
    assert.equal(await field(page, "Accepted token issuers").inputValue(), before.auth.jwt_issuer.join("\n"));
    // A baseline value the page has no name for is still the one chosen.
    assert.equal(await field(page, "Repository IDs visible without an explicit grant").inputValue(), before.auth.baseline_access);

    // CRLF, blank and space-only lines: the server gets the non-empty lines, trimmed.
    await field(page, "Accepted token issuers").fill("  https://a.example/ \r\n\r\n\n https://b.example/\r\n   \n");
    await field(page, "User identity claim").fill("  email  ");
    let from = (await logLines(page)).length;
    await button(page, "Apply sign-in settings and restart Vorn").click();
    let lines = await linesAfter(page, from, "Vorn authentication settings applied");
    await idle(page);

    const applied = await stack.call("vorn_server_info");
    assert.deepEqual(applied.auth, {
      ...before.auth,
      jwt_issuer: ["https://a.example/", "https://b.example/"],
      identity_claim: "email",
    });
    assert.deepEqual(Object.keys(applied.auth), Object.keys(before.auth));
    assert.notEqual(applied.config_revision, before.config_revision);
    assert.deepEqual(applied.tuning, before.tuning, "the behaviour settings are untouched");
    const apply = seen.filter((c) => c.cmd === "vorn_server_apply_auth");
    assert.equal(apply.length, 1);
    assert.equal(apply[0].args.configRevision, before.config_revision);
    const expected = onlineLine("Vorn authentication settings applied; server restarted", applied);
    assert.ok(lines.includes(expected), lines.join("\n"));
    assert.ok(!lines.some((l) => l.startsWith("Vorn settings:") || l.startsWith("Vorn status:")), lines.join("\n"));
    // The reload after the apply refilled the form from the server.
    assert.equal(await field(page, "Accepted token issuers").inputValue(), "https://a.example/\nhttps://b.example/");
    assert.equal(await field(page, "User identity claim").inputValue(), "email");

    // A restart logs its line and leaves the settings as they are.
    from = (await logLines(page)).length;
    await button(page, "Restart Vorn server").click();
    lines = await linesAfter(page, from, "Vorn server restarted");
    await idle(page);
    const restarted = await stack.call("vorn_server_info");
    assert.ok(lines.includes(onlineLine("Vorn server restarted", restarted)), lines.join("\n"));
    assert.equal(await kv(page, "Connection port"), restarted.online ? "Reachable" : "Unreachable");
    assert.equal(await kv(page, "Service"), restarted.active ? "Running" : "Stopped");
    assert.deepEqual(restarted.auth, applied.auth);

    // The shared stores: the host's report, trimmed, or the none-reported text.
    const stores = await stack.call("vorn_shared_stores");
    const want = stores.output.trim() || "No shared stores were reported by the server host.";
    assert.equal(await page.textContent(".storeoutput"), "Run inspection to load shared-store state.");
    await button(page, "Load server shared stores").click();
    await until(async () => (await page.textContent(".storeoutput")) === want, WAIT, "the shared stores' report");
    assert.ok(!(await logLines(page)).some((l) => l.startsWith("Shared stores:")));

    assert.deepEqual(problems, []);
    await context.close();
  });

  test("behaviour settings: one edited limit reaches the server, the rest goes back as it came", async () => {
    const { page, seen, problems, context } = await serverTab();
    const before = await stack.call("vorn_server_info");
    const limit = "Public: requests per connection";
    const old = before.tuning.quic_connection_inflight_limit;
    assert.equal(await field(page, limit).inputValue(), old === null || old === undefined ? "" : String(old));
    const value = (typeof old === "number" ? old : 40) + 7;

    await field(page, limit).fill(String(value));
    const from = (await logLines(page)).length;
    await button(page, "Apply server behavior settings and restart Vorn").click();
    const lines = await linesAfter(page, from, "Vorn server settings applied");
    await idle(page);

    const applied = await stack.call("vorn_server_info");
    assert.deepEqual(applied.tuning, { ...before.tuning, quic_connection_inflight_limit: value });
    assert.deepEqual(Object.keys(applied.tuning), Object.keys(before.tuning));
    assert.deepEqual(applied.auth, before.auth, "the sign-in settings are untouched");
    assert.notEqual(applied.config_revision, before.config_revision);
    const apply = seen.filter((c) => c.cmd === "vorn_server_apply_tuning");
    assert.equal(apply.length, 1);
    assert.equal(apply[0].args.configRevision, before.config_revision);
    assert.ok(lines.includes(onlineLine("Vorn server settings applied; server restarted", applied)), lines.join("\n"));
    assert.ok(!lines.some((l) => l.startsWith("Vorn settings:") || l.startsWith("Vorn status:")), lines.join("\n"));
    // Refilled from the server after the apply.
    assert.equal(await field(page, limit).inputValue(), String(value));
    assert.equal(await field(page, "Public: requests per stream").inputValue(), String(before.tuning.quic_stream_message_limit ?? ""));

    assert.deepEqual(problems, []);
    await context.close();
  });

  test("behaviour settings: an edited limit is read as a number, and the command judges it", async () => {
    const { page, problems, context } = await serverTab();
    const limit = "Public: permit wait (ms)";
    const refusal = (what) => `Vorn settings: invalid args \`tuning\` for command \`vorn_server_apply_tuning\`: ${what}, expected u64`;
    // typed, what the server then holds (undefined: unchanged), the log line
    const cases = [
      ["1e3", 1000, onlineLine.bind(null, "Vorn server settings applied; server restarted")],
      ["1.5", undefined, () => refusal("invalid type: floating point `1.5`")],
      ["-1", undefined, () => refusal("invalid value: integer `-1`")],
      ["2.0", 2, onlineLine.bind(null, "Vorn server settings applied; server restarted")],
    ];
    for (const [typed, held, line] of cases) {
      const before = await stack.call("vorn_server_info");
      await field(page, limit).fill(typed);
      const from = (await logLines(page)).length;
      await button(page, "Apply server behavior settings and restart Vorn").click();
      const lines = await linesAfter(page, from, "Vorn s");
      await idle(page);
      const after = await stack.call("vorn_server_info");
      const want = held === undefined ? before.tuning : { ...before.tuning, quic_permit_timeout_ms: held };
      assert.deepEqual(after.tuning, want, typed);
      assert.equal(lines[0], line(after), typed);
      assert.equal(await field(page, limit).inputValue(), String(after.tuning.quic_permit_timeout_ms ?? ""), `${typed}: reloaded`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});
