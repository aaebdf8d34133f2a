// The page's only path to the shell. A call resolves with the reply's JSON text, or, for a
// large reply, with {replyUrl} to fetch that text from once.
async function decode(raw) {
  if (typeof raw === "string") return { form: "string", value: JSON.parse(raw) };
  if (raw !== null && typeof raw === "object" && typeof raw.replyUrl === "string") {
    const response = await fetch(raw.replyUrl);
    if (!response.ok) throw new Error(`reply not fetched: ${response.status}`);
    return { form: "url", value: JSON.parse(await response.text()), url: raw.replyUrl };
  }
  throw new Error(`unexpected reply of type ${typeof raw}`);
}

// What the bridge's promise resolved with, as it came.
export function invokeRaw(cmd, args = {}) {
  return window.webkit.messageHandlers.ipc.postMessage({ cmd, args });
}

export async function invoke(cmd, args = {}) {
  return (await decode(await invokeRaw(cmd, args))).value;
}

// The outcome of one call: the reply value and the form it came in, or the rejection's text.
export async function settle(cmd, args) {
  try {
    const { form, value } = await decode(await invokeRaw(cmd, args));
    return { ok: true, form, value };
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    return { ok: false, error: text, kind: e instanceof Error ? "Error" : typeof e };
  }
}

// Like settle, with the replyUrl (when there was one) and the time the call took.
export async function settleTimed(cmd, args) {
  const start = performance.now();
  try {
    const outcome = await decode(await invokeRaw(cmd, args));
    return { ok: true, ms: Math.round(performance.now() - start), ...outcome };
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
}
