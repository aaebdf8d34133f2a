import { test } from "node:test";
import assert from "node:assert/strict";
import { holdsBigInt, parseExactJson, readExactJson, writeExactJson } from "../../src/exact_json.js";

// Both readers: the engine's with source text (where it has it) and the one for engines without.
const READERS = [["own reader", readExactJson]];
try {
  if (JSON.parse("[1]", (k, v, c) => (k === "0" ? c?.source : v))[0] === "1") {
    READERS.push(["source-text reviver", (text) => parseExactJson(text, { sourceText: true })]);
  }
} catch {
  // This engine has no source text: only the own reader runs here (the page tests run the other).
}

const MAX = 18446744073709551615n;

test("integers beyond 2^53 read exactly, everything else as JSON.parse reads it", () => {
  const cases = [
    ["18446744073709551615", MAX],
    ["9007199254740993", 9007199254740993n],
    ["9007199254740992", 9007199254740992n],
    ["9007199254740991", 9007199254740991],
    ["-9007199254740993", -9007199254740993n],
    ["0", 0],
    ["-0", -0],
    ["1e400", Infinity],
    ["1.5", 1.5],
    ["18446744073709551615.0", 18446744073709552000],
    ["1.8446744073709551615e19", 18446744073709552000],
    ['{"a":[1,{"b":18446744073709551616}],"c":"18446744073709551615"}', { a: [1, { b: 18446744073709551616n }], c: "18446744073709551615" }],
    ['"\\u00e9\\n\\"\\\\"', 'é\n"\\'],
    ['{"__proto__":{"x":1}}', JSON.parse('{"__proto__":{"x":1}}')],
    ['{"a":1,"a":2}', { a: 2 }],
    [' \r\n\t[ true , false , null ] ', [true, false, null]],
    ["[]", []],
    ["{}", {}],
  ];
  for (const [name, read] of READERS) {
    for (const [text, want] of cases) {
      const got = read(text);
      assert.deepEqual(got, want, `${name}: ${text}`);
      if (text.startsWith('{"__proto__"')) {
        assert.equal(Object.getPrototypeOf(got), Object.prototype, `${name}: "__proto__" stays a member`);
        assert.ok(Object.hasOwn(got, "__proto__"));
      }
    }
  }
});

test("text that JSON.parse refuses is refused", () => {
  const bad = ["", "[1,]", "{\"a\" 1}", "01", "1.", ".5", "+1", "[1] x", "\"a", "'a'", "tru", "{a:1}", "\"\u0001\"", "\"\\x\"", "NaN", "[", "{\"a\":1,}"];
  for (const [name, read] of READERS) {
    for (const text of bad) {
      assert.throws(() => JSON.parse(text), SyntaxError, `JSON.parse accepts ${JSON.stringify(text)}`);
      assert.throws(() => read(text), SyntaxError, `${name}: ${JSON.stringify(text)}`);
    }
  }
});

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
  const back = readExactJson(writeExactJson({ limit: MAX, rate: 0.25 }));
  assert.deepEqual(back, { limit: MAX, rate: 0.25 });
});

test("holdsBigInt looks through objects and arrays", () => {
  assert.equal(holdsBigInt({ a: [{ b: 1 }], c: "1" }), false);
  assert.equal(holdsBigInt({ a: [{ b: 1n }] }), true);
  assert.equal(holdsBigInt(null), false);
  assert.equal(holdsBigInt(3n), true);
});
