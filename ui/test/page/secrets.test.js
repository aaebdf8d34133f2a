// The secrets shown once (a new service token, a new user's temporary password), against a
// stand-in for the shell's bridge: one click in the box, or Tab into it, selects the whole
// secret, plainly, and Ctrl+C copies it whole; so does every later click.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { usePages } from "./harness.js";
import { USERS, openTab, signedInPage } from "./management.js";

const pages = usePages();

const TOKEN = "vst_8f2c1e9a7b6d5c4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c";
const PASSWORD = "Hq7mNp3xRt9w";

// Each case: the answers, how the secret comes to be shown, and the control just before its box.
const CASES = [
  {
    what: "the new service token",
    answers: {
      list_service_tokens: { reply: [] },
      issue_service_token: { reply: { id: "st_3", name: "builder", token: TOKEN, expires_at: null } },
    },
    secret: TOKEN,
    async show(page) {
      await openTab(page, "🤖 CI Tokens");
      await page.fill("input[placeholder='token name (e.g. jenkins-builder)']", "builder");
      await page.click("button:text-is('Issue token')");
    },
    before: "input[placeholder='token name (e.g. jenkins-builder)']",
  },
  {
    what: "the new user's temporary password",
    answers: { create_user: { reply: { ...USERS[0], id: "66666666-6666-4666-8666-666666666666" } } },
    secret: PASSWORD,
    async show(page) {
      await openTab(page, "👥 Users & Groups");
      await page.click("button.new:text-is('New User')");
      await page.fill("#nu-email", "new@example.com");
      await page.fill("#nu-password", PASSWORD);
      await page.click(".mfoot .primary");
    },
    before: "#nu-admin",
  },
];

const BOX = ".tokenbox textarea";
const selection = (page) =>
  page.$eval(BOX, (box) => ({
    focused: document.activeElement === box,
    text: box.value.slice(box.selectionStart, box.selectionEnd),
    colour: getComputedStyle(box, "::selection").backgroundColor,
  }));

async function copied(page) {
  await page.evaluate(() => navigator.clipboard.writeText("(nothing copied)"));
  await page.keyboard.press("Control+C");
  return page.evaluate(() => navigator.clipboard.readText());
}

describe("a secret shown once", () => {
  for (const c of CASES) {
    test(`${c.what}: a click or Tab selects it whole, visibly, and Ctrl+C copies it whole`, async () => {
      const page = await signedInPage(pages.browser, pages.url, { answers: c.answers });
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(pages.url).origin });
      await c.show(page);
      await page.waitForSelector(BOX);
      const whole = { focused: true, text: c.secret, colour: "rgb(37, 99, 235)" };

      // A click in the middle of the text, then another one: each selects the whole secret.
      for (const click of ["first", "second"]) {
        await page.click(BOX, { position: { x: 40, y: 10 } });
        assert.deepEqual(await selection(page), whole, `after the ${click} click`);
        assert.equal(await copied(page), c.secret, `Ctrl+C after the ${click} click`);
      }

      // Into the box by the keyboard.
      await page.focus(c.before);
      await page.keyboard.press("Tab");
      assert.deepEqual(await selection(page), whole, "after Tab");
      assert.equal(await copied(page), c.secret, "Ctrl+C after Tab");
      assert.deepEqual(page.problems, []);
    });
  }
});
