// The whole console path in a browser: the built page as `console-bridge --http` serves it,
// the real command layer and client behind it, and `fake-vorn` over HTTPS.
//   CONSOLE_BRIDGE=…/console-bridge FAKE_VORN=…/fake-vorn node --test test/stack/
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, logLines, until } from "../page/harness.js";
import { ipc, recordCalls, skip, startProgram, stopProgram, BRIDGE, FAKE } from "./stack.js";

describe("full stack", { skip }, () => {
  let browser;
  let bridge;
  let bridgeUrl;
  let fake;
  let fakeUrl;

  before(async () => {
    ({ child: fake, line: fakeUrl } = await startProgram(FAKE, ["--port", "0"]));
    ({ child: bridge, line: bridgeUrl } = await startProgram(BRIDGE, ["--http", "0"]));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await Promise.all([bridge, fake].filter(Boolean).map(stopProgram));
  });

  async function signIn(page, password = "secret") {
    await page.fill("#server", fakeUrl);
    await page.fill("#user", "admin@example.com");
    await page.fill("#password", password);
    await page.press("#password", "Enter");
  }

  test("first-use pin, sign-in, the eight lists and the dashboard, sign-out; then a changed certificate is refused", async () => {
    const context = await browser.newContext({ viewport: { width: 1180, height: 800 } });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    const seen = recordCalls(page);
    await page.goto(bridgeUrl);
    await page.waitForSelector("#server");

    await signIn(page);
    await page.waitForSelector(".toolbar", { timeout: 15000 });
    await until(async () => seen.some((c) => c.cmd === "list_denied_ips"), 15000, "the reload");
    await page.waitForFunction(() => !document.querySelector("button.ghost").disabled, null, { timeout: 15000 });

    const lines = await logLines(page);
    // Leaving the Server field starts the check the sign-in then shares, so the pin's line may
    // come before or after "Connecting to …".
    const pins = lines.filter((l) => l.startsWith("Pinned server cert "));
    assert.equal(pins.length, 1, lines.join("\n"));
    assert.match(pins[0], /^Pinned server cert ([0-9A-F]{2}:){9}[0-9A-F]{2}… \(trust on first use\)$/);
    assert.ok(lines.includes("Connected as admin@example.com."), lines.join("\n"));
    assert.ok(!lines.some((l) => /error/i.test(l) && !l.startsWith("Pinned")), lines.join("\n"));
    assert.equal(await page.evaluate((k) => localStorage.getItem(k)?.length, `corvandel.fp.${fakeUrl}`), 95);

    const cmds = seen.map((c) => c.cmd);
    const from = cmds.indexOf("connect");
    assert.deepEqual(
      cmds.slice(from + 1).filter((c) => !c.startsWith("plugin:")),
      ["list_users", "list_groups", "list_depots", "list_permissions", "server_info", "vorn_server_info", "list_registrations", "list_denied_ips"],
    );

    // The counts are those of the server's own lists.
    const token = (await ipc(bridgeUrl, "connect", { server: fakeUrl, email: "admin@example.com", password: "secret" })).token;
    const kv = (label) => page.textContent(`.kv:has(span:text-is("${label}")) b`);
    for (const [label, cmd] of [
      ["Users", "list_users"],
      ["Groups", "list_groups"],
      ["Depots", "list_depots"],
      ["Permissions", "list_permissions"],
    ]) {
      const list = await ipc(bridgeUrl, cmd, { server: fakeUrl, token });
      assert.ok(list.length > 0, cmd);
      assert.equal(await kv(label), String(list.length), label);
    }
    const info = await ipc(bridgeUrl, "server_info", { server: fakeUrl, token });
    assert.equal(await kv("Host"), info.hostname);
    assert.match(await kv("Admin app"), /^v\d/);
    assert.match(await kv("Vorn server"), / · (Online|Offline)$/);
    const sizes = await (await fetch(new URL("/__bridge/calls", bridgeUrl))).json();
    assert.deepEqual(sizes.at(-1).value, { Logical: { width: 1180, height: 800 } });

    await page.click("text=Sign out");
    await page.waitForSelector("#password");
    assert.equal((await logLines(page)).at(-1), "Disconnected.");

    // The same address now presents another certificate: warned, asked, refused, no password.
    const port = new URL(fakeUrl).port;
    await stopProgram(fake);
    ({ child: fake } = await startProgram(FAKE, ["--port", port, "--cert-seed", "another"]));
    const questions = [];
    page.on("dialog", (d) => {
      questions.push(d.message());
      d.dismiss();
    });
    const before = seen.length;
    await signIn(page, "not-sent");
    const warning = `⚠ SERVER CERTIFICATE CHANGED for ${fakeUrl} — possible MITM!`;
    await until(async () => (await logLines(page)).at(-1) === warning, 15000, "the refusal");
    await page.waitForSelector("button.primary:text-is('Sign in'):not([disabled])", { timeout: 15000 });
    assert.equal((await logLines(page)).at(-1), warning, "the warning is the refusal's only line");
    assert.ok(questions.length >= 1 && questions.every((q) => q.includes(fakeUrl)), questions.join("\n"));
    const later = seen.slice(before);
    assert.ok(later.some((c) => c.cmd === "trust"));
    assert.ok(!later.some((c) => c.cmd === "connect" || JSON.stringify(c).includes("not-sent")), "no password is sent");
    assert.equal(await page.locator(".toolbar").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
