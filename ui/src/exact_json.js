// JSON with exact integers. The managed server's limits are unsigned 64-bit integers, and a
// JavaScript number holds integers exactly only up to 2^53: read plainly, 18446744073709551615
// would come back as 18446744073709552000. Here an integer literal beyond that range is read as
// a BigInt, and a BigInt is written as its digits, so such a value goes back as it came.
// Everything else reads and writes as JSON.parse and JSON.stringify do. Pure: runs under Node.

const INTEGER_LITERAL = /^-?(?:0|[1-9][0-9]*)$/;

function exactNumber(source, value) {
  return !Number.isSafeInteger(value) && INTEGER_LITERAL.test(source) ? BigInt(source) : value;
}

// Whether this engine hands a reviver the source text of each value (recent engines do).
function reviverSeesSource() {
  try {
    let seen;
    JSON.parse("[10]", (key, value, context) => {
      if (key === "0") seen = context?.source;
      return value;
    });
    return seen === "10";
  } catch {
    return false;
  }
}

const SOURCE_TEXT = reviverSeesSource();

function reviveExact(key, value, context) {
  return typeof value === "number" && typeof context?.source === "string" ? exactNumber(context.source, value) : value;
}

const NUMBER = /-?(?:0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/y;
const WHITE = new Set([" ", "\t", "\n", "\r"]);

// The reader for engines without source text: it finds the structure and each token itself and
// leaves the decoding of every string and number token to JSON.parse, so escapes and number
// forms mean exactly what they mean there.
export function readExactJson(text) {
  const s = String(text);
  let i = 0;
  const fail = (what) => {
    throw new SyntaxError(`${what} at position ${i} of the JSON text`);
  };
  const skipWhite = () => {
    while (i < s.length && WHITE.has(s[i])) i += 1;
  };
  const expect = (c) => {
    skipWhite();
    if (s[i] !== c) fail(`expected '${c}'`);
    i += 1;
  };
  const readString = () => {
    const start = i;
    i += 1;
    while (i < s.length && s[i] !== '"') i += s[i] === "\\" ? 2 : 1;
    if (i >= s.length) fail("unterminated string");
    i += 1;
    return JSON.parse(s.slice(start, i));
  };
  const readValue = () => {
    skipWhite();
    const c = s[i];
    if (c === '"') return readString();
    if (c === "{") {
      i += 1;
      const object = {};
      skipWhite();
      if (s[i] === "}") {
        i += 1;
        return object;
      }
      for (;;) {
        skipWhite();
        if (s[i] !== '"') fail("expected a member name");
        const key = readString();
        expect(":");
        // As JSON.parse: an own member even for "__proto__"; a repeated name keeps the last value.
        Object.defineProperty(object, key, { value: readValue(), writable: true, enumerable: true, configurable: true });
        skipWhite();
        if (s[i] === ",") i += 1;
        else if (s[i] === "}") {
          i += 1;
          return object;
        } else fail("expected ',' or '}'");
      }
    }
    if (c === "[") {
      i += 1;
      const array = [];
      skipWhite();
      if (s[i] === "]") {
        i += 1;
        return array;
      }
      for (;;) {
        array.push(readValue());
        skipWhite();
        if (s[i] === ",") i += 1;
        else if (s[i] === "]") {
          i += 1;
          return array;
        } else fail("expected ',' or ']'");
      }
    }
    for (const [word, value] of [["true", true], ["false", false], ["null", null]]) {
      if (s.startsWith(word, i)) {
        i += word.length;
        return value;
      }
    }
    NUMBER.lastIndex = i;
    const match = NUMBER.exec(s);
    if (!match) fail("unexpected character");
    i = NUMBER.lastIndex;
    return exactNumber(match[0], JSON.parse(match[0]));
  };
  const value = readValue();
  skipWhite();
  if (i !== s.length) fail("unexpected text after the JSON value");
  return value;
}

// JSON.parse, except that an integer beyond the exact range of a number becomes a BigInt.
export function parseExactJson(text, { sourceText = SOURCE_TEXT } = {}) {
  return sourceText ? JSON.parse(text, reviveExact) : readExactJson(text);
}

// JSON.stringify (without replacer or indentation), except that a BigInt is written as its
// digits instead of throwing.
export function writeExactJson(value) {
  const write = (v, holder, key) => {
    if (v !== null && typeof v === "object" && typeof v.toJSON === "function") v = v.toJSON(key);
    if (v instanceof Number || v instanceof String || v instanceof Boolean || v instanceof BigInt) v = v.valueOf();
    if (typeof v === "bigint") return v.toString();
    if (v === null || typeof v === "boolean" || typeof v === "number" || typeof v === "string") return JSON.stringify(v);
    if (typeof v !== "object") return undefined; // undefined, functions and symbols
    if (Array.isArray(v)) return `[${v.map((item, index) => write(item, v, String(index)) ?? "null").join(",")}]`;
    const members = [];
    for (const name of Object.keys(v)) {
      const text = write(v[name], v, name);
      if (text !== undefined) members.push(`${JSON.stringify(name)}:${text}`);
    }
    return `{${members.join(",")}}`;
  };
  return write(value, { "": value }, "");
}

// Whether `value` holds a BigInt anywhere.
export function holdsBigInt(value) {
  if (typeof value === "bigint") return true;
  if (value === null || typeof value !== "object") return false;
  return Object.values(value).some(holdsBigInt);
}
