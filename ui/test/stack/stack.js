// The full stack for a test file: fake-vorn over HTTPS, `console-bridge --http` serving the
// built page in front of the real command layer, and one headless Chromium.
//   CONSOLE_BRIDGE=…/console-bridge FAKE_VORN=…/fake-vorn node --test test/stack/
import { after, before } from "node:test";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { launchBrowser, until } from "../page/harness.js";

export const BRIDGE = process.env.CONSOLE_BRIDGE;
export const FAKE = process.env.FAKE_VORN;
export const skip = !BRIDGE || !FAKE ? "CONSOLE_BRIDGE and FAKE_VORN name the programs" : false;
export const ADMIN = { email: "admin@example.com", password: "secret" };

const children = new Set();

// Starts a program and resolves with the first line it prints.
export function startProgram(bin, args) {
  const child = spawn(bin, args, { stdio: ["ignore", "pipe", "pipe"] });
  children.add(child);
  child.on("exit", () => children.delete(child));
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => resolve({ child, line: line.trim() }));
    child.once("exit", (code) => reject(new Error(`${bin} ended (${code}) before it printed its address: ${stderr}`)));
  });
}

export function stopProgram(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once("exit", resolve);
    child.kill("SIGTERM");
  });
}

// Calls a command straight through the bridge, as the page would.
export async function ipc(bridgeUrl, cmd, args) {
  const res = await fetch(new URL("/ipc", bridgeUrl), {
    method: "POST",
    headers: { "content-type": "application/json", origin: new URL(bridgeUrl).origin },
    body: JSON.stringify({ cmd, args }),
  });
  const body = await res.json();
  if ("error" in body) throw new Error(body.error);
  return JSON.parse(body.reply);
}

// The page's calls as they cross to the bridge.
export function recordCalls(page) {
  const seen = [];
  page.on("request", (req) => {
    if (req.method() === "POST" && new URL(req.url()).pathname === "/ipc") seen.push(JSON.parse(req.postData()));
  });
  return seen;
}

// One fake server, one bridge and one browser for the file. `fakeArgs` go to fake-vorn.
export function useStack(fakeArgs = []) {
  const stack = { browser: null, bridge: null, fake: null, bridgeUrl: "", fakeUrl: "" };
  before(async () => {
    ({ child: stack.fake, line: stack.fakeUrl } = await startProgram(FAKE, ["--port", "0", ...fakeArgs]));
    ({ child: stack.bridge, line: stack.bridgeUrl } = await startProgram(BRIDGE, ["--http", "0"]));
    stack.browser = await launchBrowser();
  });
  after(async () => {
    await stack.browser?.close();
    await Promise.all([...children].map(stopProgram));
  });
  // A token of the stack's own, to read the server's lists beside the page.
  stack.token = async () => (await ipc(stack.bridgeUrl, "connect", { server: stack.fakeUrl, ...ADMIN })).token;
  stack.call = async (cmd, args = {}) => ipc(stack.bridgeUrl, cmd, { server: stack.fakeUrl, token: await stack.token(), ...args });
  // A page signed in to the fake server, its first reload done. Returns {page, seen, problems}.
  stack.signedInPage = async () => {
    const context = await stack.browser.newContext({ viewport: { width: 1180, height: 800 } });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    const seen = recordCalls(page);
    await page.goto(stack.bridgeUrl);
    await page.fill("#server", stack.fakeUrl);
    await page.fill("#user", ADMIN.email);
    await page.fill("#password", ADMIN.password);
    await page.press("#password", "Enter");
    await page.waitForSelector(".toolbar", { timeout: 15000 });
    await until(async () => seen.some((c) => c.cmd === "list_denied_ips"), 15000, "the first reload");
    await page.waitForFunction(() => !document.querySelector(".toolbar button.ghost").disabled, null, { timeout: 15000 });
    return { page, seen, problems, context };
  };
  return stack;
}
