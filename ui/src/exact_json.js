// JSON with exact integers. The managed server's limits are unsigned 64-bit integers, and a
// JavaScript number holds integers exactly only up to 2^53: read plainly, 18446744073709551615
// would come back as 18446744073709552000. Here an integer literal beyond that range is read as
// a BigInt, and a BigInt is written as its digits, so such a value goes back as it came.
// Everything else reads and writes as JSON.parse and JSON.stringify do. Pure: the writer runs
// under any engine, the reader where JSON.parse hands a reviver the source text (not Node 20).

const INTEGER_LITERAL = /^-?(?:0|[1-9][0-9]*)$/;

function exactNumber(source, value) {
  return !Number.isSafeInteger(value) && INTEGER_LITERAL.test(source) ? BigInt(source) : value;
}

// The reviver sees each value's source text (`context.source`, which both of the page's engines
// give). An engine without it would round such an integer; it is refused rather than rounded.
function reviveExact(key, value, context) {
  if (typeof value !== "number") return value;
  if (typeof context?.source === "string") return exactNumber(context.source, value);
  if (Number.isInteger(value) && !Number.isSafeInteger(value)) {
    throw new RangeError("this engine cannot read an integer beyond 2^53 exactly");
  }
  return value;
}

// JSON.parse, except that an integer beyond the exact range of a number becomes a BigInt.
export function parseExactJson(text) {
  return JSON.parse(text, reviveExact);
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
