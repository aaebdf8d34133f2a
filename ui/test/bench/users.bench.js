// A benchmark, not a test: how long the Users & Groups tab takes with a large server's lists
// (10 000 users, 2 000 groups) on the stand-in bridge. It prints its figures and fails only
// when the page itself fails. The narrow filters match exactly N users each (a tag in the
// display name), so the figures show what a filter costs by the number of rows it leaves,
// beside a broad filter whose rows are drawn only in view.
//   cd ui && node build.mjs --outdir /tmp/dist && VORN_UI_DIST=/tmp/dist node test/bench/users.bench.js
import { distFolder, launchBrowser, staticServer } from "../page/harness.js";
import { signedInPage } from "../page/management.js";

const USERS = 10000;
const GROUPS = 2000;
const ROUNDS = 5;
const NARROW_ROUNDS = 9;
// Each user's display name carries one tag per size: "n{size}-{block};" for its block of
// `size` users, so the filter "n100-3;" leaves exactly 100 users.
const NARROW_SIZES = [10, 25, 50, 100, 200, 300, 1000];
const tags = (i) => NARROW_SIZES.map((size) => `n${size}-${Math.floor(i / size)};`).join(" ");

const hex = (n, width) => n.toString(16).padStart(width, "0");
const uuid = (kind, n) => `${hex(kind, 8)}-0000-4000-8000-${hex(n, 12)}`;
const WORDS = ["alpha", "bravo", "cedar", "delta", "ember", "fjord", "gamma", "heron", "iris", "juno"];
const users = Array.from({ length: USERS }, (_, i) => ({
  id: uuid(1, i),
  email: `${WORDS[i % 10]}.${WORDS[(i * 7) % 10]}${i}@studio.example`,
  display_name: `${WORDS[(i * 3) % 10]} ${WORDS[(i * 9) % 10]} ${i} ${tags(i)}`,
  status: ["active", "pending", "disabled", "denied"][i % 4],
}));
const groups = Array.from({ length: GROUPS }, (_, i) => ({ id: uuid(2, i), name: `${WORDS[i % 10]}-team-${i}`, sync_scope: "full" }));

// In the page: run `act`, then wait for the frame it caused to be painted.
async function paintedAfter(page, act) {
  return page.evaluate(async (act) => {
    const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const start = performance.now();
    const steps = {
      tab: () => [...document.querySelectorAll(".tabs button")].find((b) => b.textContent.includes("Users")).click(),
      home: () => [...document.querySelectorAll(".tabs button")].find((b) => b.textContent.includes("Home")).click(),
      type: (text) => {
        const input = document.querySelector(".pane.users .filter");
        input.value = text;
        input.dispatchEvent(new Event("input", { bubbles: true }));
      },
      scroll: () => {
        const box = document.querySelector(".pane.users .tablewrap");
        box.scrollTop = box.scrollHeight / 2;
        box.dispatchEvent(new Event("scroll"));
      },
    };
    steps[act.step](act.arg);
    await painted();
    await painted();
    return performance.now() - start;
  }, act);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const figure = (values) => `median ${median(values).toFixed(1)} ms (${values.map((v) => v.toFixed(0)).join(", ")})`;
const brief = (values) => `median ${median(values).toFixed(1)} ms, least ${Math.min(...values).toFixed(1)} ms`;

const site = await staticServer(distFolder());
const browser = await launchBrowser();
try {
  const page = await signedInPage(browser, site.url, { answers: { list_users: { reply: users }, list_groups: { reply: groups } } });
  const tab = [];
  const typed = [];
  const narrow = [];
  const cleared = [];
  const scrolled = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    await paintedAfter(page, { step: "home" });
    tab.push(await paintedAfter(page, { step: "tab" }));
    typed.push(await paintedAfter(page, { step: "type", arg: "a" }));
    narrow.push(await paintedAfter(page, { step: "type", arg: "a7" }));
    cleared.push(await paintedAfter(page, { step: "type", arg: "" }));
    scrolled.push(await paintedAfter(page, { step: "scroll" }));
  }
  const rows = await page.locator(".pane.users tbody tr").count();
  // From the whole list to a filter that leaves N users, and back; a broad filter beside them.
  const narrowed = new Map();
  const drawn = new Map();
  const broad = [];
  for (let round = 0; round < NARROW_ROUNDS; round += 1) {
    await paintedAfter(page, { step: "type", arg: "" });
    broad.push(await paintedAfter(page, { step: "type", arg: "a" }));
    for (const size of NARROW_SIZES) {
      await paintedAfter(page, { step: "type", arg: "" });
      const filter = `n${size}-${(round * 3) % Math.floor(USERS / size)};`;
      if (!narrowed.has(size)) narrowed.set(size, []);
      narrowed.get(size).push(await paintedAfter(page, { step: "type", arg: filter }));
      drawn.set(size, await page.locator(".pane.users tbody tr:not([aria-hidden])").count());
    }
  }
  await paintedAfter(page, { step: "type", arg: "" });
  console.log(`Users & Groups with ${USERS} users and ${GROUPS} groups (${rows} user rows in the document):`);
  console.log(`  tab painted:               ${figure(tab)}`);
  console.log(`  filter "a" painted:        ${figure(typed)}`);
  console.log(`  filter "a7" painted:       ${figure(narrow)}`);
  console.log(`  filter cleared painted:    ${figure(cleared)}`);
  console.log(`  scrolled half-way painted: ${figure(scrolled)}`);
  console.log(`From the whole list to a filter, ${NARROW_ROUNDS} rounds:`);
  console.log(`  broad filter "a":          ${brief(broad)}`);
  for (const size of NARROW_SIZES) {
    console.log(`  ${`leaving ${size} users (${drawn.get(size)} drawn):`.padEnd(27)}${brief(narrowed.get(size))}`);
  }
  if (page.problems.length > 0) throw new Error(`the page failed: ${page.problems.join("; ")}`);
} finally {
  await browser.close();
  await site.close();
}
