// The page's only path to the shell.
export function invoke(cmd, args = {}) {
  return window.webkit.messageHandlers.ipc.postMessage({ cmd, args });
}

// The outcome of one call: the reply value, or the rejection's text.
export async function settle(cmd, args) {
  try {
    return { ok: true, value: await invoke(cmd, args) };
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    return { ok: false, error: text, kind: e instanceof Error ? "Error" : typeof e };
  }
}
