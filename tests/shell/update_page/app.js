// The self-update flow as the console's page runs it, without its prompt: check, install through
// the offer's handle, restart. Every step is reported with the `report` command; the page ends
// its program once there is nothing more to do.

// A reply is the value itself or its JSON text, depending on the bridge.
function decode(raw) {
  if (typeof raw !== "string") return raw ?? null;
  try {
    return JSON.parse(raw);
  } catch {
    return raw;
  }
}

async function call(cmd, args = {}) {
  return decode(await window.webkit.messageHandlers.ipc.postMessage({ cmd, args }));
}

const report = (stage, details = {}) => call("report", { stage, ...details });
const failure = (e) => (e instanceof Error ? e.message : String(e));
const end = () => call("plugin:process|exit", { code: 0 });

async function run() {
  await report("started", { version: await call("plugin:app|version") });
  let offer;
  try {
    offer = await call("plugin:updater|check");
  } catch (e) {
    await report("check-failed", { error: failure(e) });
    return end();
  }
  if (!offer) {
    await report("none");
    return end();
  }
  await report("offer", { version: offer.version, available: offer.available });
  try {
    await call("plugin:updater|download_and_install", { rid: offer.rid, channel: 1 });
  } catch (e) {
    await report("install-failed", { error: failure(e) });
    return end();
  }
  await report("installed");
  return call("plugin:process|restart");
}

run().catch((e) => report("broken", { error: failure(e) }));
