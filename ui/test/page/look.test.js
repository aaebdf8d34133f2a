// The page's look against a stand-in for the shell's bridge: readable selects and dimmed
// placeholders.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { usePages } from "./harness.js";
import { openTab, signedInPage } from "./management.js";

const pages = usePages();
const open = (options) => signedInPage(pages.browser, pages.url, options);

// In the page: the contrast ratio of an element's text against the background it is drawn on
// (its own, else the nearest ancestor's that is not transparent), from the computed colours.
function installContrast() {
  const rgba = (text) => {
    const parts = text.match(/[\d.]+/g).map(Number);
    return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  });
  const channel = (v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = (c) => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  const backdrop = (element) => {
    const layers = [];
    for (let e = element; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c.a > 0) layers.push(c);
      if (c.a === 1) break;
    }
    return layers.reduceRight((under, top) => over(top, under), { r: 0, g: 0, b: 0, a: 1 });
  };
  window.__contrast = (element, pseudo) => {
    const back = backdrop(element);
    const text = over(rgba(getComputedStyle(element, pseudo).color), back);
    const [hi, lo] = [luminance(text), luminance(back)].sort((a, b) => b - a);
    return (hi + 0.05) / (lo + 0.05);
  };
}

// Every enabled select in view, with its options: [label, contrast].
const selectContrasts = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("select:not(:disabled)")].flatMap((select, i) => [
      [`select ${select.id || i}`, window.__contrast(select)],
      ...[...select.options].map((option) => [`option ${option.textContent} of ${select.id || i}`, window.__contrast(option)]),
    ]),
  );

describe("readable controls", () => {
  test("the page asks for the engine's dark controls", async () => {
    const page = await open();
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), "dark");
    assert.equal(await page.getAttribute('meta[name="color-scheme"]', "content"), "dark");
  });

  const PLACES = [
    ["Server tab", (page) => openTab(page, "Server"), "select"],
    ["Triggers tab", (page) => openTab(page, "⚡ Triggers"), "select"],
    [
      "Grant dialog",
      async (page) => {
        await openTab(page, "🔑 Permissions");
        await page.click("button:text-is('Grant…')");
      },
      ".modal select",
    ],
    [
      "Members dialog",
      async (page) => {
        await openTab(page, "👥 Users & Groups");
        await page.click(".pane.groups button:text-is('Members…')");
      },
      ".modal select",
    ],
  ];
  for (const [where, reach, selector] of PLACES) {
    test(`selects and their options in the ${where} have text contrast of at least 4.5:1`, async () => {
      const page = await open();
      await page.evaluate(installContrast);
      await reach(page);
      await page.waitForSelector(selector);
      const seen = await selectContrasts(page);
      assert.ok(seen.length > 0, "no select was found");
      for (const [what, ratio] of seen) assert.ok(ratio >= 4.5, `${what}: ${ratio.toFixed(2)}:1`);
    });
  }

  test("placeholders are dimmer than typed text, and still readable", async () => {
    const page = await open();
    await page.evaluate(installContrast);
    await openTab(page, "⚡ Triggers");
    const field = 'input[placeholder="validate-uassets"]';
    await page.waitForSelector(field);
    const [hint, value] = await page.$eval(field, (input) => [window.__contrast(input, "::placeholder"), window.__contrast(input)]);
    assert.ok(hint < value - 3, `placeholder ${hint.toFixed(2)}:1 against text ${value.toFixed(2)}:1`);
    assert.ok(hint >= 3, `placeholder ${hint.toFixed(2)}:1`);
  });
});
