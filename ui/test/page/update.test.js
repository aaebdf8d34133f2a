// The self-update prompt against a stand-in for the shell's bridge: when it is offered, its
// texts and buttons, skipping, later, installing and a failed installation.
import { describe, test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { calls, closeAll, commandNames, distFolder, launchBrowser, standInPage, staticServer, storageValue, until } from "./harness.js";

const SKIP_KEY = "corvandel-update-skip";
const offer = (version, rid = 4) => ({
  available: true,
  currentVersion: "0.10.0-1.8",
  version,
  notes: null,
  pubDate: null,
  rid,
});

let browser;
let site;
before(async () => {
  site = await staticServer(distFolder());
  browser = await launchBrowser();
});
afterEach(closeAll);
after(async () => {
  await browser?.close();
  await site?.close();
});

const open = (options) => standInPage(browser, site.url, options);
const named = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const prompt = (page) => page.locator(".overlay .modal");
const button = (page, text) => prompt(page).locator("button", { hasText: text });

// The log's update entries as [kind, message], read without a click (the prompt covers the
// window). Start-up logs other lines of its own (trust on first use).
async function log(page) {
  if ((await page.locator(".logpanel.open").count()) === 0) await page.locator(".loghdr").dispatchEvent("click");
  const rows = await page
    .locator(".logrow")
    .evaluateAll((rows) => rows.map((r) => [r.classList[1], r.textContent.slice(r.querySelector(".t").textContent.length + 1)]));
  return rows.filter(([, msg]) => msg.startsWith("Update"));
}

// Lets the page finish what its last answers started (promise callbacks, a render).
const settled = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));

// A page whose start-up has finished: the check has been answered and the server checked.
async function started(options) {
  const page = await open(options);
  await until(async () => (await commandNames(page)).includes("setup_status"), 5000, "start-up");
  await settled(page);
  return page;
}

async function buttonsState(page) {
  return prompt(page)
    .locator(".mfoot button")
    .evaluateAll((bs) => bs.map((b) => ({ text: b.textContent, cls: b.className, disabled: b.disabled })));
}

describe("the offer", () => {
  test("a newer version is offered in a prompt with its texts and three buttons, and logged", async () => {
    const page = await started({ answers: { "plugin:updater|check": { reply: offer("0.10.0-1.10") } } });
    await prompt(page).waitFor();
    assert.equal(await prompt(page).locator(".mhead").textContent(), "Update available");
    assert.equal(await prompt(page).locator("p").first().textContent(), "Corvandel Admin v0.10.0.1.10 is available.");
    assert.equal(await prompt(page).locator("p b").textContent(), "v0.10.0.1.10");
    assert.equal(await prompt(page).evaluate((m) => getComputedStyle(m).width), "420px");
    assert.equal(await prompt(page).locator(".muted.small").count(), 0);
    assert.deepEqual(await buttonsState(page), [
      { text: "Install Now", cls: "primary", disabled: false },
      { text: "Remind Me Later", cls: "", disabled: false },
      { text: "Don't Remind Me Again", cls: "ghost", disabled: false },
    ]);
    assert.deepEqual(await log(page), [["info", "Update available: v0.10.0.1.10."]]);
    // Asked once, with no arguments of its own.
    assert.deepEqual(await named(page, "plugin:updater|check"), [{ cmd: "plugin:updater|check", args: {} }]);
    assert.deepEqual(page.problems, []);
  });

  test("a version of any other form is shown as it is", async () => {
    const page = await started({ answers: { "plugin:updater|check": { reply: offer("1.2.3-rc.1") } } });
    await prompt(page).waitFor();
    assert.equal(await prompt(page).locator("p b").textContent(), "v1.2.3-rc.1");
    assert.deepEqual(await log(page), [["info", "Update available: v1.2.3-rc.1."]]);
  });

  test("no offer, an offer not available, or a failed check show and log nothing", async () => {
    for (const answer of [
      { reply: null },
      { reply: { ...offer("0.10.0-1.10"), available: false } },
      { reply: { available: true } },
      { reply: "0.10.0-1.10" },
      { error: "the update manifest could not be fetched: Could not resolve host" },
    ]) {
      const page = await started({ answers: { "plugin:updater|check": answer } });
      await page.waitForSelector(".logpanel");
      assert.equal(await page.locator(".overlay").count(), 0, JSON.stringify(answer));
      assert.deepEqual(await log(page), [], JSON.stringify(answer));
      assert.deepEqual(page.problems, []);
    }
  });

  test("the skipped version is not offered again: no prompt and no log line", async () => {
    const page = await started({
      answers: { "plugin:updater|check": { reply: offer("0.10.0-1.10") } },
      storage: { [SKIP_KEY]: "0.10.0-1.10" },
    });
    await page.waitForSelector(".logpanel");
    assert.equal(await page.locator(".overlay").count(), 0);
    assert.deepEqual(await log(page), []);
    assert.equal(await storageValue(page, SKIP_KEY), "0.10.0-1.10");
  });

  test("the skip matches the exact text only: a newer version, or the same one written otherwise, is offered", async () => {
    for (const offered of ["0.10.0-1.11", "0.10.0.1.10"]) {
      const page = await started({
        answers: { "plugin:updater|check": { reply: offer(offered) } },
        storage: { [SKIP_KEY]: "0.10.0-1.10" },
      });
      await prompt(page).waitFor();
      assert.equal((await log(page)).length, 1, offered);
      // The older skip stays until the administrator skips this one.
      assert.equal(await storageValue(page, SKIP_KEY), "0.10.0-1.10");
    }
  });

  test("the prompt is shown over the sign-in panel, and clicks outside its box do nothing", async () => {
    const page = await started({ answers: { "plugin:updater|check": { reply: offer("0.10.0-1.10") } } });
    await prompt(page).waitFor();
    assert.equal(await page.locator(".panel.login").count(), 1);
    const signIn = await page.locator(".panel.login button.primary").boundingBox();
    const before = (await calls(page)).length;
    await page.mouse.click(signIn.x + signIn.width / 2, signIn.y + signIn.height / 2);
    await page.mouse.click(3, 3);
    await page.keyboard.press("Escape");
    await settled(page);
    assert.equal(await prompt(page).count(), 1);
    assert.equal((await calls(page)).length, before);
  });

  test("an offer that arrives after sign-in covers the tables too", async () => {
    const page = await started({
      answers: { "plugin:updater|check": { hold: true } },
      storage: { "corvandel.admin.login": JSON.stringify({ server: "https://vorn.example:8443", user: "admin@example.com" }) },
    });
    await page.fill("#password", "pw");
    await page.click(".panel.login button.primary");
    await page.waitForSelector(".toolbar");
    // A positioned element later in the page, as the tables' sticky headers are.
    await page.evaluate(() => {
      const sticky = document.createElement("div");
      sticky.id = "sticky";
      sticky.style.cssText = "position: sticky; top: 0; height: 30px";
      sticky.textContent = "header";
      document.querySelector("main").append(sticky);
    });
    await page.evaluate((o) => window.__bridge.release("plugin:updater|check", { reply: o }), offer("0.10.0-1.10"));
    await prompt(page).waitFor();
    // Whatever lies under the overlay, the overlay takes the click.
    for (const selector of ["#sticky", ".toolbar button", ".loghdr"]) {
      const box = await page.locator(selector).first().boundingBox();
      const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest(".overlay") !== null, {
        x: box.x + box.width / 2,
        y: box.y + box.height / 2,
      });
      assert.equal(hit, true, selector);
    }
    // Started once per page, never again (not by the sign-in either).
    assert.equal((await named(page, "plugin:updater|check")).length, 1);
  });
});

describe("the buttons", () => {
  test("Don't Remind Me Again stores the version exactly as offered and closes the prompt", async () => {
    const page = await started({
      answers: { "plugin:updater|check": { reply: offer("0.10.0-1.10") } },
      storage: { [SKIP_KEY]: "0.10.0-1.9" },
    });
    await button(page, "Don't Remind Me Again").click();
    await until(async () => (await page.locator(".overlay").count()) === 0, 5000, "the prompt to close");
    assert.equal(await storageValue(page, SKIP_KEY), "0.10.0-1.10");
    assert.deepEqual(
      (await commandNames(page)).filter((c) => c.startsWith("plugin:")),
      ["plugin:app|version", "plugin:updater|check"],
    );
  });

  test("Remind Me Later closes the prompt and stores nothing", async () => {
    for (const storage of [{}, { [SKIP_KEY]: "0.10.0-1.9" }]) {
      const page = await started({ answers: { "plugin:updater|check": { reply: offer("0.10.0-1.10") } }, storage });
      await button(page, "Remind Me Later").click();
      await until(async () => (await page.locator(".overlay").count()) === 0, 5000, "the prompt to close");
      assert.equal(await storageValue(page, SKIP_KEY), storage[SKIP_KEY] ?? null);
      assert.deepEqual((await log(page)).length, 1);
      // The next start offers the same version again.
      await page.reload();
      await prompt(page).waitFor();
      assert.equal(await prompt(page).locator("p b").textContent(), "v0.10.0.1.10");
    }
  });

  test("Install Now is busy until the installation ends, then restarts the program", async () => {
    const page = await started({
      answers: {
        "plugin:updater|check": { reply: offer("0.10.0-1.10", 9) },
        "plugin:updater|download_and_install": { hold: true },
        "plugin:process|restart": { reply: null },
      },
    });
    await button(page, "Install Now").click();
    await until(async () => (await named(page, "plugin:updater|download_and_install")).length === 1);
    assert.deepEqual(await buttonsState(page), [
      { text: "Installing…", cls: "primary", disabled: true },
      { text: "Remind Me Later", cls: "", disabled: true },
      { text: "Don't Remind Me Again", cls: "ghost", disabled: true },
    ]);
    assert.equal(await prompt(page).locator(".muted.small").textContent(), "Downloading & installing…");
    // The offer's handle and a progress channel; nothing restarts before the answer.
    const [install] = await named(page, "plugin:updater|download_and_install");
    assert.deepEqual(Object.keys(install.args).sort(), ["channel", "rid"]);
    assert.equal(install.args.rid, 9);
    assert.ok(Number.isInteger(install.args.channel) && install.args.channel > 0, JSON.stringify(install.args));
    assert.deepEqual(await named(page, "plugin:process|restart"), []);

    await page.evaluate(() => window.__bridge.release("plugin:updater|download_and_install", { reply: null }));
    await until(async () => (await named(page, "plugin:process|restart")).length === 1, 5000, "the restart");
    assert.deepEqual((await named(page, "plugin:process|restart"))[0].args, {});
    assert.equal(await storageValue(page, SKIP_KEY), null);
    assert.deepEqual(page.problems, []);
  });

  test("a failed installation is logged as an error and leaves the prompt usable; a second try can succeed", async () => {
    const failure = "the downloaded file failed its signature check: the signature does not match the file";
    const page = await started({
      answers: {
        "plugin:updater|check": { reply: offer("0.10.0-1.10") },
        "plugin:updater|download_and_install": [{ error: failure }, { reply: null }],
        "plugin:process|restart": [{ error: "restart failed: No such file or directory" }, { reply: null }],
      },
    });
    await button(page, "Install Now").click();
    await page.waitForSelector(".logpanel.open");
    assert.deepEqual(await log(page), [
      ["info", "Update available: v0.10.0.1.10."],
      ["error", `Update failed: ${failure}`],
    ]);
    assert.deepEqual(await buttonsState(page), [
      { text: "Install Now", cls: "primary", disabled: false },
      { text: "Remind Me Later", cls: "", disabled: false },
      { text: "Don't Remind Me Again", cls: "ghost", disabled: false },
    ]);
    assert.equal(await prompt(page).locator(".muted.small").count(), 0);
    assert.deepEqual(await named(page, "plugin:process|restart"), []);

    // Installed, but the restart fails: that is an installation failure too.
    await button(page, "Install Now").click();
    await until(async () => (await log(page)).length === 3, 5000, "the second failure");
    assert.deepEqual((await log(page))[2], ["error", "Update failed: restart failed: No such file or directory"]);
    assert.equal(await button(page, "Install Now").isEnabled(), true);

    // Each installation names a channel of its own.
    const channels = (await named(page, "plugin:updater|download_and_install")).map((c) => c.args.channel);
    assert.equal(new Set(channels).size, channels.length);

    // The buttons still work: later closes the prompt with nothing stored.
    await button(page, "Remind Me Later").click();
    await until(async () => (await page.locator(".overlay").count()) === 0, 5000, "the prompt to close");
    assert.equal(await storageValue(page, SKIP_KEY), null);
  });
});

describe("update prompt keyboard", () => {
  test("keys pressed once the prompt shows send nothing and leave it open", async () => {
    const page = await started({ answers: { "plugin:updater|check": { reply: offer("0.10.0-1.10") } } });
    await prompt(page).waitFor();
    const before = (await calls(page)).length;
    for (const key of ["ArrowDown", "ArrowUp", "Home", "End", "s"]) await page.keyboard.press(key);
    await settled(page);
    await page.waitForTimeout(100);
    assert.deepEqual((await calls(page)).slice(before), []);
    assert.equal(await prompt(page).count(), 1);
  });
});
