import { test } from "node:test";
import assert from "node:assert/strict";
import { holdsBigInt, parseExactJson, writeExactJson } from "../../src/exact_json.js";

// The reader needs a JSON.parse that hands its reviver the source text: the page's engines have
// it, Node 20 does not, so the reader's cases run in the browser (test/page/exact_json.test.js).
let sourceText = false;
JSON.parse("[1]", (key, value, context) => {
  if (key === "0") sourceText = context?.source === "1";
  return value;
});

const MAX = 18446744073709551615n;

test(
  "without source text an integer beyond 2^53 is refused, never rounded",
  { skip: sourceText && "this engine gives source text; the browser suite reads with it" },
  () => {
    assert.throws(() => parseExactJson('{"limit":18446744073709551615}'), RangeError);
    assert.throws(() => parseExactJson("[1e300]"), RangeError);
    assert.deepEqual(parseExactJson('{"a":[9007199254740991,-0.5,"18446744073709551615"]}'), {
      a: [9007199254740991, -0.5, "18446744073709551615"],
    });
  },
);

test("writing: BigInt as its digits, all else as JSON.stringify writes it", () => {
  const cases = [
    [{ a: MAX, b: [1n, -2n] }, '{"a":18446744073709551615,"b":[1,-2]}'],
    [{ s: 'q"\u2028', n: null, f: 1.5, t: true, nan: NaN, inf: -Infinity }, null],
    [{ u: undefined, fn() {}, keep: [undefined, () => 1] }, null],
    [{ d: new Date(0), boxed: [Object(1), Object("x"), Object(false)] }, null],
    [["__proto__", { ["__proto__"]: 1 }], null],
    ["x", null],
    [7, null],
  ];
  for (const [value, want] of cases) assert.equal(writeExactJson(value), want ?? JSON.stringify(value), String(want));
  assert.equal(writeExactJson({ big: Object(5n) }), '{"big":5}');
});

test("holdsBigInt looks through objects and arrays", () => {
  assert.equal(holdsBigInt({ a: [{ b: 1 }], c: "1" }), false);
  assert.equal(holdsBigInt({ a: [{ b: 1n }] }), true);
  assert.equal(holdsBigInt(null), false);
  assert.equal(holdsBigInt(3n), true);
});
