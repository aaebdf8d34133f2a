import { invoke, invokeRaw, settle, settleTimed } from "/lib/alpha.js";
import { show } from "/lib/Zeta.js";

const results = {};
async function step(name, cmd, args) {
  results[name] = await settle(cmd, args);
  show(name, results[name]);
}

await step("version", "plugin:app|version");
await step("echo", "echo", { word: "ping", n: 3, nested: { list: [1, "two", null] } });
await step("echo_later", "echo_later", { word: "from a worker thread" });
await step("refused", "plugin:window|set_position", {
  label: "main",
  value: { Logical: { x: 0, y: 0 } },
});
await step("unknown", "no_such_command", {});

// A reply crosses as its JSON text: up to 8 MiB as one string, beyond that through a URL
// that can be fetched once.
results.raw_version = await invokeRaw("plugin:app|version");
const padded = (size) => ({ s: "x".repeat(size - 8) }); // echo answers {"s":"…"}: `size` bytes
const atLimit = await settle("echo", padded(8388608));
const overLimit = await settle("echo", padded(8388609));
results.reply_forms = {
  at_limit: atLimit.form,
  over_limit: overLimit.form,
  intact: atLimit.value?.s.length === 8388600 && overLimit.value?.s.length === 8388601,
};
results.info = { ok: true, value: await (await fetch("/data/info.json")).json() };

const previous = localStorage.getItem("vorn.shell.test.runs");
results.previous_runs = previous;
localStorage.setItem("vorn.shell.test.runs", String(Number(previous ?? "0") + 1));
show("previous runs", { ok: true, value: previous });

// A frame of another origin must not load (it could reach the bridge otherwise).
const frame = document.createElement("iframe");
frame.src =
  "data:text/html,<script>window.webkit.messageHandlers.ipc.postMessage(" +
  "{cmd:'report',args:{stage:'foreign-frame'}})</script>";
document.body.append(frame);

await invoke("report", { stage: "loaded", results });

// A message posted as its JSON text reaches the commands as written: 2^64 - 1 here, which no
// posted number could carry. (A refusal shows as the missing report.)
await window.webkit.messageHandlers.ipc
  .postMessage('{"cmd":"report","args":{"stage":"text-message","limit":18446744073709551615}}')
  .catch(() => null);

if (previous === "1") {
  await navigationThatNeverCommits();
  // The second run restarts the program once; the restarted program then runs like the first.
  await invoke("report", { stage: "restarting" });
  await settle("plugin:process|restart");
} else {
  await largeReply();
  await resizeAndKeys();
}

// A reply of some 14 MB (100 000 users) comes through its URL, which serves it once; the main
// loop's longest gap meanwhile is reported as a figure to read.
async function largeReply() {
  await invoke("stall"); // starts the main loop's watch
  const large = await settleTimed("users", { count: 100000 });
  await new Promise((r) => setTimeout(r, 200));
  const stall = await invoke("stall");
  const refetch = large.url
    ? await fetch(large.url).then((r) => `status ${r.status}`, () => "refused")
    : "no url";
  const unknown = await fetch("/__reply/00000000000000000000000000000000").then(
    (r) => `status ${r.status}`,
    () => "refused",
  );
  const summary = {
    ok: large.ok,
    form: large.form,
    count: large.value?.length,
    last: large.value?.at(-1)?.email,
    refetch,
    unknown,
    ms: large.ms,
    stall_ms: stall.max_ms,
  };
  show("large reply", { ok: large.ok, value: `${large.form}, ${large.ms} ms` });
  await invoke("report", { stage: "large", large: summary });
}

// Resolves once `test()` holds, or after `ms` milliseconds.
async function until(test, ms = 5000) {
  for (const end = Date.now() + ms; !test() && Date.now() < end; ) {
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A navigation whose answer cannot be shown (here bytes of no known type) starts a load that
// never commits: this page stays, and so must its bridge. Calls made while the load starts and
// after it has ended must all still be answered.
async function navigationThatNeverCommits() {
  location.href = "/data/download.bin";
  const outcomes = [];
  for (let i = 0; i < 10; i++) {
    await new Promise((r) => setTimeout(r, 100));
    outcomes.push(await settle("echo", { i }));
  }
  await invoke("report", {
    stage: "kept-after-download",
    page: location.pathname,
    answered: outcomes.filter((o) => o.ok).length,
  });
}

async function resizeAndKeys() {
  const resized = await settle("plugin:window|set_size", {
    label: "main",
    value: { Logical: { width: 1180, height: 800 } },
  });
  show("set_size", resized);
  await until(() => window.innerWidth === 1180);
  // A size the display cannot show is refused, and the window keeps its size.
  const huge = await settle("plugin:window|set_size", {
    label: "main",
    value: { Physical: { width: 40000, height: 800 } },
  });
  await invoke("report", {
    stage: "resized",
    resize: resized,
    huge,
    innerWidth: window.innerWidth,
  });

  // Ctrl with plus or minus must not zoom the page.
  let zoomKeys = 0;
  window.addEventListener("keydown", (e) => {
    if (!e.ctrlKey || !["+", "=", "-"].includes(e.key)) return;
    zoomKeys += 1;
    if (zoomKeys === 3) {
      setTimeout(() => invoke("report", { stage: "zoom", innerWidth: window.innerWidth }), 400);
    }
  });
  // "1" and "2" resize the window again; "b" opens the page's boxes, one after another, for
  // the script to answer by keyboard.
  let boxesOpened = false;
  window.addEventListener("keydown", (e) => {
    if (e.ctrlKey) return;
    const sizes = { 1: [600, 400], 2: [1180, 800] };
    if (sizes[e.key]) {
      const [width, height] = sizes[e.key];
      invoke("plugin:window|set_size", { label: "main", value: { Logical: { width, height } } });
    } else if (e.key === "b" && !boxesOpened) {
      boxesOpened = true;
      setTimeout(openBoxes, 0);
    }
  });
  const box = document.getElementById("external").getBoundingClientRect();
  await invoke("report", {
    stage: "ready-for-keys",
    link: { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) },
  });
}

// The web view's standard boxes, answered by the shell's own dialogs: the script presses
// Return, Escape, Alt+O (the OK button's mnemonic), Return, Escape and Return, in this order.
async function openBoxes() {
  const answers = {};
  answers.confirm_return = window.confirm(
    "The certificate of https://vorn.example:8443 has changed. Trust the new one?",
  );
  answers.confirm_escape = window.confirm("Remove user a@example.com?");
  answers.confirm_ok = window.confirm("Remove depot main?");
  answers.prompt_return = window.prompt("Ticket lifetime of a@example.com, in seconds:", "3600");
  answers.prompt_escape = window.prompt("Ticket lifetime of a@example.com, in seconds:", "3600");
  window.alert("The lifetime must be a whole number of seconds.");
  answers.alert = "closed";
  await invoke("report", { stage: "boxes", answers });
}
