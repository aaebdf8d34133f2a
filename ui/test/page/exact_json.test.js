// The exact JSON reader in the browser: it needs a JSON.parse that hands its reviver each value's
// source text, which the page's engines have and Node 20 lacks (the writer's cases run under
// Node, in test/unit/exact_json.test.js).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { launchBrowser } from "./harness.js";

let browser;
let page;
before(async () => {
  browser = await launchBrowser();
  page = await browser.newPage();
  const source = await readFile(new URL("../../src/exact_json.js", import.meta.url), "utf8");
  await page.addScriptTag({ type: "module", content: `${source}\nwindow.__exact = { parseExactJson, writeExactJson };` });
  await page.waitForFunction(() => window.__exact);
});
after(() => browser?.close());

// Reads each text in the page. A value comes back as a text that names every type exactly
// (BigInt, -0, an own "__proto__" member, an object whose prototype is not Object's), a
// refusal as the error's name.
const readAll = (texts) =>
  page.evaluate((texts) => {
    const describe = (v) => {
      if (typeof v === "bigint") return `${v}n`;
      if (typeof v === "number") return Object.is(v, -0) ? "-0" : String(v);
      if (v === null || typeof v !== "object") return JSON.stringify(v);
      if (Array.isArray(v)) return `[${v.map(describe).join(",")}]`;
      const members = Object.keys(v).map((k) => `${JSON.stringify(k)}:${describe(v[k])}`);
      return `${Object.getPrototypeOf(v) === Object.prototype ? "" : "!proto"}{${members.join(",")}}`;
    };
    return texts.map((text) => {
      try {
        return describe(window.__exact.parseExactJson(text));
      } catch (failure) {
        return `throws ${failure.name}`;
      }
    });
  }, texts);

describe("exact JSON in the browser", () => {
  test("integers beyond 2^53 read exactly, everything else as JSON.parse reads it", async () => {
    const cases = [
      ["18446744073709551615", "18446744073709551615n"],
      ["9007199254740993", "9007199254740993n"],
      ["9007199254740992", "9007199254740992n"],
      ["9007199254740991", "9007199254740991"],
      ["-9007199254740993", "-9007199254740993n"],
      ["0", "0"],
      ["-0", "-0"],
      ["1e400", "Infinity"],
      ["1.5", "1.5"],
      ["18446744073709551615.0", "18446744073709552000"],
      ["1.8446744073709551615e19", "18446744073709552000"],
      ['{"a":[1,{"b":18446744073709551616}],"c":"18446744073709551615"}', '{"a":[1,{"b":18446744073709551616n}],"c":"18446744073709551615"}'],
      ['"\\u00e9\\n\\"\\\\"', JSON.stringify('é\n"\\')],
      ['{"__proto__":{"x":1}}', '{"__proto__":{"x":1}}'],
      ['{"a":1,"a":2}', '{"a":2}'],
      [" \r\n\t[ true , false , null ] ", "[true,false,null]"],
      ["[]", "[]"],
      ["{}", "{}"],
    ];
    const got = await readAll(cases.map(([text]) => text));
    cases.forEach(([text, want], i) => assert.equal(got[i], want, text));
  });

  test("text that JSON.parse refuses is refused", async () => {
    const bad = ["", "[1,]", '{"a" 1}', "01", "1.", ".5", "+1", "[1] x", '"a', "'a'", "tru", "{a:1}", '"\u0001"', '"\\x"', "NaN", "[", '{"a":1,}'];
    const got = await readAll(bad);
    bad.forEach((text, i) => assert.equal(got[i], "throws SyntaxError", JSON.stringify(text)));
  });

  test("what the writer writes reads back as it was", async () => {
    const back = await page.evaluate(() => {
      const { parseExactJson, writeExactJson } = window.__exact;
      return parseExactJson(writeExactJson({ limit: 2n ** 64n - 1n, small: 5n, rate: 0.25, list: [2n ** 60n, null] }));
    });
    assert.deepEqual(back, { limit: 2n ** 64n - 1n, small: 5, rate: 0.25, list: [2n ** 60n, null] });
  });
});
