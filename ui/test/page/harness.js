// Runs the built page in headless Chromium. Two ways in:
// - `standIn`: the page from a small static server of this file, with a stand-in for the shell's
//   bridge that records every call and answers from a script (a reply, an error text, or held
//   until the test releases it);
// - `fullStack`: the page as `console-bridge --http` serves it, in front of the real commands.
import { after, afterEach, before } from "node:test";
import { chromium } from "playwright-core";
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, extname, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { execFileSync } from "node:child_process";

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = join(here, "../..");

// The bundle under test: the build's own (VORN_UI_DIST), else one made here once.
let builtDist = null;
export function distFolder() {
  if (process.env.VORN_UI_DIST && existsSync(join(process.env.VORN_UI_DIST, "app.js"))) return process.env.VORN_UI_DIST;
  if (!builtDist) {
    builtDist = mkdtempSync(join(tmpdir(), "vorn-ui-"));
    execFileSync(process.execPath, [join(uiRoot, "build.mjs"), "--outdir", builtDist], { stdio: "inherit" });
    process.on("exit", () => rmSync(builtDist, { recursive: true, force: true }));
  }
  return builtDist;
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png" };

export async function staticServer(folder) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^\/+/, "");
    const file = path === "" || !extname(path) ? "index.html" : path;
    try {
      const body = await readFile(join(folder, file));
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

// `scrollbars`: draw scroll bars as a desktop window does (headless Chromium hides them).
export async function launchBrowser({ scrollbars = false } = {}) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    ignoreDefaultArgs: scrollbars ? ["--hide-scrollbars"] : [],
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// What the stand-in answers when the test says nothing else: a signed-in-able server with
// one of everything.
export const FINGERPRINT_A = Array.from({ length: 32 }, (_, i) => (i * 7 + 16).toString(16).toUpperCase().padStart(2, "0")).join(":");
export const FINGERPRINT_B = Array.from({ length: 32 }, (_, i) => (255 - i).toString(16).toUpperCase().padStart(2, "0")).join(":");

export const defaultAnswers = () => ({
  "plugin:app|version": { reply: "0.10.0-1.8" },
  "plugin:updater|check": { reply: null },
  "plugin:window|set_size": { reply: null },
  trust: { reply: { pinned: true, fingerprint: FINGERPRINT_A } },
  setup_status: { reply: false },
  connect: { reply: { email: "admin@example.com", token: "tok-1" } },
  list_users: {
    reply: [
      { id: "11111111-1111-4111-8111-111111111111", email: "admin@example.com", display_name: "Admin", status: "active" },
      { id: "22222222-2222-4222-8222-222222222222", email: "ann@example.com", display_name: "Ann", status: "pending" },
    ],
  },
  list_groups: { reply: [{ id: "33333333-3333-4333-8333-333333333333", name: "devs", sync_scope: "full" }] },
  list_depots: { reply: [{ id: "44444444-4444-4444-8444-444444444444", name: "main", depot_type: "stream", vorn_repo: "main" }] },
  list_permissions: { reply: [] },
  server_info: {
    reply: { version: "1.4.2", uptime_secs: 93784, hostname: "vorn-01", disk: { total: 1000, free: 90, used: 910, mount: "/srv" } },
  },
  vorn_server_info: {
    reply: {
      version: "2.0.1",
      active: true,
      online: true,
      config_revision: "r1",
      auth: {
        jwt_issuer: ["https://id.example/"],
        jwt_audience: [],
        jwks_endpoint: null,
        permission_claim: null,
        resource_claim: null,
        resource_id_claim: null,
        resource_id_template: null,
        resource_wildcard: null,
        identity_claim: "sub",
        baseline_access: "denied",
      },
      tuning: { presigned_url_extra_content_types: [], presigned_url_denied_content_types: [], user_agent_patterns: [] },
    },
  },
  list_registrations: { reply: [] },
  list_denied_ips: { reply: [] },
});

// Runs in the page before its own scripts: the stand-in bridge.
function installStandIn(answers) {
  const calls = [];
  const held = [];
  const script = { ...answers };
  const settle = (answer, resolve, reject) => {
    if ("error" in answer) reject(new Error(answer.error));
    else resolve(JSON.stringify(answer.reply ?? null));
  };
  window.__bridge = {
    calls,
    script,
    held,
    // Answers the oldest held call of `cmd` (or of any command) with `answer`; the newest one
    // with `newest`.
    release(cmd, answer, newest = false) {
      const of = (h) => cmd === undefined || h.cmd === cmd;
      const i = newest ? held.findLastIndex(of) : held.findIndex(of);
      if (i < 0) return false;
      const [h] = held.splice(i, 1);
      settle(answer ?? h.fallback, h.resolve, h.reject);
      return true;
    },
  };
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage(message) {
          const copy = JSON.parse(JSON.stringify(message));
          calls.push(copy);
          return new Promise((resolve, reject) => {
            let answer = script[copy.cmd];
            if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift() : answer[0];
            if (!answer) return reject(new Error(`Command ${copy.cmd} not found`));
            if (answer.hold) return held.push({ cmd: copy.cmd, resolve, reject, fallback: answer.then ?? { reply: null } });
            setTimeout(() => settle(answer, resolve, reject), answer.delay ?? 0);
          });
        },
      },
    },
  };
}

// Every test's pages go when the next test starts (see closeAll).
const openContexts = new Set();
export async function closeAll() {
  await Promise.all([...openContexts].map((c) => c.close()));
}

// A page on the stand-in. `answers` are merged over the defaults; `storage` seeds local storage.
// `shared`: the page outlives the test that opened it (several tests look at it in turn); the
// file closes it with its browser. `onDialog` answers the page's boxes from before it loads: the
// start-up check can ask at once, and a box nobody listens for is dismissed by the driver.
export async function standInPage(browser, url, { answers = {}, storage = {}, shared = false, onDialog = null } = {}) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 800 } });
  await context.addInitScript(
    ({ storage }) => {
      if (!sessionStorage.getItem("__seeded")) {
        sessionStorage.setItem("__seeded", "1");
        for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      }
    },
    { storage },
  );
  await context.addInitScript(installStandIn, { ...defaultAnswers(), ...answers });
  if (!shared) {
    openContexts.add(context);
    context.on("close", () => openContexts.delete(context));
  }
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.problems = problems;
  if (onDialog) page.on("dialog", onDialog);
  await page.goto(url);
  return page;
}

export const calls = (page) => page.evaluate(() => window.__bridge.calls);
export const commandNames = async (page) => (await calls(page)).map((c) => c.cmd);
// The log's messages, oldest first, without their times (opens the panel to read them).
export async function logLines(page) {
  if ((await page.locator(".logpanel.open").count()) === 0) await page.click(".loghdr");
  return page.locator(".logrow").evaluateAll((rows) => rows.map((r) => r.textContent.slice(r.querySelector(".t").textContent.length + 1)));
}
export const storageValue = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);

// Waits until `fn` (in Node) returns a truthy value, or fails after `ms`.
export async function until(fn, ms = 5000, what = "condition") {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// One browser and one page server for a test file; every test's pages close after it.
export function usePages(browserOptions) {
  const pages = {
    browser: null,
    site: null,
    get url() {
      return this.site.url;
    },
  };
  before(async () => {
    pages.site = await staticServer(distFolder());
    pages.browser = await launchBrowser(browserOptions);
  });
  afterEach(closeAll);
  after(async () => {
    await pages.browser?.close();
    await pages.site?.close();
  });
  pages.open = (options) => standInPage(pages.browser, pages.url, options);
  return pages;
}
