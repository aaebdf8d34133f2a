// The only module that talks to the shell. A call resolves with the command's reply value or
// fails with a CommandError whose text is exactly the command's error text.
//
// The shell answers each call with the reply's JSON text; a reply too large to hand over in one
// message comes as {"replyUrl": …}, which is fetched once from the shell's own origin.
//
// With {exactIntegers: true} an integer beyond a number's exact range (2^53) is read as a BigInt,
// and a BigInt in the arguments is sent as the exact integer: such a message is posted as its
// JSON text, which the shell reads as the message itself (a posted BigInt would not survive).

import { holdsBigInt, parseExactJson, writeExactJson } from "./exact_json.js";

export class CommandError extends Error {
  constructor(text) {
    super(text);
    this.name = "CommandError";
  }
  toString() {
    return this.message;
  }
}

// The text form of any failure: a command's error text, or the message of anything else.
export function errorText(failure) {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  try {
    return String(failure);
  } catch {
    return "unknown error";
  }
}

function bridge() {
  return globalThis.window?.webkit?.messageHandlers?.ipc ?? null;
}

function parseReply(text, exactIntegers) {
  try {
    return exactIntegers ? parseExactJson(text) : JSON.parse(text);
  } catch {
    throw new CommandError("unreadable reply from the console");
  }
}

async function decodeReply(raw, exactIntegers) {
  if (typeof raw === "string") return parseReply(raw, exactIntegers);
  if (raw && typeof raw === "object" && typeof raw.replyUrl === "string") {
    let response;
    try {
      response = await fetch(raw.replyUrl, { cache: "no-store" });
    } catch (failure) {
      throw new CommandError(`the reply could not be fetched: ${errorText(failure)}`);
    }
    if (!response.ok) throw new CommandError(`the reply could not be fetched: status ${response.status}`);
    return parseReply(await response.text(), exactIntegers);
  }
  return raw === undefined ? null : raw;
}

export async function invoke(cmd, args = {}, { exactIntegers = false } = {}) {
  const handler = bridge();
  if (!handler) throw new CommandError("the console's shell is not available");
  let raw;
  try {
    const message = exactIntegers && holdsBigInt(args) ? writeExactJson({ cmd, args }) : { cmd, args };
    raw = await handler.postMessage(message);
  } catch (failure) {
    throw new CommandError(errorText(failure));
  }
  return decodeReply(raw, exactIntegers);
}
