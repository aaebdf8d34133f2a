// The page's look against a stand-in for the shell's bridge: readable selects and dimmed
// placeholders, header cells and help lines as styled, and the layout: dialogs that hold their
// controls, names and addresses whole beside the row buttons' line, row buttons on one line
// beside the scroll bar, tables no wider than their box
// whatever the server's texts, columns that stay put while 10 000 rows scroll, and a log
// that stays where it was scrolled. Scroll bars are drawn, as in the desktop window.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { defaultAnswers, until, usePages } from "./harness.js";
import { GROUPS, USERS, openTab, pressRefresh, signedInPage } from "./management.js";

const pages = usePages({ scrollbars: true });
const open = (options) => signedInPage(pages.browser, pages.url, options);

// One server for most tests: a 200-character text in every list the tabs show, more users
// than are drawn at once, and services with help lines. The tests look at its page in turn
// (signing in once), each leaving it with no dialog open.
const LONG = "x".repeat(200);
const LONG_EMAIL = `${"m".repeat(200)}@example.com`;
const LONG_MEMBER = { id: "55555555-5555-4555-8555-555555555555", email: LONG_EMAIL, display_name: LONG, status: "active" };
const LONG_OUTSIDER = { id: "66666666-6666-4666-8666-666666666666", email: `${"o".repeat(200)}@example.com`, display_name: "O", status: "pending" };
const MANY_USERS = Array.from({ length: 300 }, (_, i) => ({ ...USERS[i % 4], id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}` }));
function sharedAnswers() {
  const status = defaultAnswers().vorn_server_info.reply;
  return {
    list_users: { reply: [LONG_MEMBER, LONG_OUTSIDER, ...MANY_USERS] },
    list_groups: { reply: [{ ...GROUPS[0], name: LONG }, ...GROUPS.slice(1)] },
    list_members: { reply: [USERS[0], LONG_MEMBER] },
    list_depots: { reply: [{ id: "d1111111-1111-4111-8111-111111111111", name: LONG, depot_type: "static", vorn_repo: LONG }] },
    list_permissions: {
      reply: [{ id: "c1", principal_kind: "user", principal_id: LONG_MEMBER.id, depot: "d1", level: "read", path: LONG, deny: false }],
    },
    list_registrations: { reply: [{ id: "r1", email: LONG_EMAIL, display_name: LONG, created_ip: LONG }] },
    list_denied_ips: { reply: [{ ip: LONG, reason: LONG, denied_at: 1 }] },
    list_service_tokens: { reply: [{ id: "t1", name: LONG, created_by: LONG_EMAIL, created_at: 1, expires_at: 1900000000, revoked: false }] },
    list_audit: { reply: [{ ts: 1, actor: LONG_EMAIL, action: LONG, target: LONG, detail: LONG, ip: LONG }] },
    vorn_server_info: {
      reply: { ...status, tuning: { ...status.tuning, public_services: { admin_service: true, lock_service: false }, lock_store_mode: "local" } },
    },
  };
}
let sharedPage = null;
async function shared() {
  sharedPage ??= open({ answers: sharedAnswers(), shared: true });
  const page = await sharedPage;
  // A click on the overlay itself, outside the box, closes a dialog left open.
  await page.evaluate(() => document.querySelector(".overlay")?.click());
  await page.waitForSelector(".overlay", { state: "detached" });
  await page.evaluate(installContrast);
  return page;
}

// In the page: the contrast ratio of an element's text against the background it is drawn on
// (its own, else the nearest ancestor's that is not transparent), from the computed colours.
function installContrast() {
  const rgba = (text) => {
    const parts = text.match(/[\d.]+/g).map(Number);
    return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  });
  const channel = (v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = (c) => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  const backdrop = (element) => {
    const layers = [];
    for (let e = element; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c.a > 0) layers.push(c);
      if (c.a === 1) break;
    }
    return layers.reduceRight((under, top) => over(top, under), { r: 0, g: 0, b: 0, a: 1 });
  };
  window.__contrast = (element, pseudo) => {
    const back = backdrop(element);
    const text = over(rgba(getComputedStyle(element, pseudo).color), back);
    const [hi, lo] = [luminance(text), luminance(back)].sort((a, b) => b - a);
    return (hi + 0.05) / (lo + 0.05);
  };
}

// Every enabled select in view, with its options: [label, contrast].
const selectContrasts = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("select:not(:disabled)")].flatMap((select, i) => [
      [`select ${select.id || i}`, window.__contrast(select)],
      ...[...select.options].map((option) => [`option ${option.textContent} of ${select.id || i}`, window.__contrast(option)]),
    ]),
  );

describe("readable controls", () => {
  test("the page asks for the engine's dark controls", async () => {
    const page = await shared();
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), "dark");
    assert.equal(await page.getAttribute('meta[name="color-scheme"]', "content"), "dark");
  });

  const PLACES = [
    ["Server tab", (page) => openTab(page, "Server"), "select"],
    ["Triggers tab", (page) => openTab(page, "⚡ Triggers"), "select"],
    [
      "Grant dialog",
      async (page) => {
        await openTab(page, "🔑 Permissions");
        await page.click("button:text-is('Grant…')");
      },
      ".modal select",
    ],
    [
      "Members dialog",
      async (page) => {
        await openTab(page, "👥 Users & Groups");
        await page.click(".pane.groups button:text-is('Members…')");
      },
      ".modal select",
    ],
  ];
  for (const [where, reach, selector] of PLACES) {
    test(`selects and their options in the ${where} have text contrast of at least 4.5:1`, async () => {
      const page = await shared();
      await reach(page);
      await page.waitForSelector(selector);
      const seen = await selectContrasts(page);
      assert.ok(seen.length > 0, "no select was found");
      for (const [what, ratio] of seen) assert.ok(ratio >= 4.5, `${what}: ${ratio.toFixed(2)}:1`);
    });
  }

  test("placeholders are dimmer than typed text, and still readable", async () => {
    const page = await shared();
    await openTab(page, "⚡ Triggers");
    const field = 'input[placeholder="validate-uassets"]';
    await page.waitForSelector(field);
    const [hint, value] = await page.$eval(field, (input) => [window.__contrast(input, "::placeholder"), window.__contrast(input)]);
    assert.ok(hint < value - 3, `placeholder ${hint.toFixed(2)}:1 against text ${value.toFixed(2)}:1`);
    assert.ok(hint >= 3, `placeholder ${hint.toFixed(2)}:1`);
  });
});

describe("palette", () => {
  // Key elements and the colours they must compute to: the sheet's palette is held in custom
  // properties, and a property misspelt or left undefined would fall back to another colour.
  const KEY_COLOURS = [
    ["body", "backgroundColor", "#232323"],
    ["body", "color", "#d6d6d6"],
    [".titlebar", "backgroundColor", "#1c1c1c"],
    [".toolbar", "backgroundColor", "#262626"],
    [".tabs button.active", "borderBottomColor", "#3b82f6"],
    [".toolbar .ghost", "color", "#b8b8b8"],
    [".pane", "backgroundColor", "#222"],
    [".pane", "borderTopColor", "#3a3a3a"],
    [".pane th", "backgroundColor", "#1c1c1c"],
    [".pane td", "borderTopColor", "#2f2f2f"],
    [".pane .filter", "backgroundColor", "#1e1e1e"],
    [".pane .filter", "borderTopColor", "#454545"],
    [".pane button.new", "backgroundColor", "#2563eb"],
    [".rowbtn button:not(.danger)", "backgroundColor", "#3a3a3a"],
    [".rowbtn button.danger", "color", "#fecaca"],
    [".st-active", "backgroundColor", "#14532d"],
    [".st-pending", "color", "#fde68a"],
    [".logpanel", "backgroundColor", "#1b1b1b"],
    [".loghdr", "color", "#cfcfcf"],
  ];
  const rgb = (hex) => {
    const full = hex.length === 4 ? `#${[...hex.slice(1)].map((c) => c + c).join("")}` : hex;
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(full.slice(i, i + 2), 16));
    return `rgb(${r}, ${g}, ${b})`;
  };
  test("key elements compute the palette's colours", async () => {
    const page = await shared();
    await openTab(page, "👥 Users & Groups");
    await page.waitForSelector(".pane.users .st-pending");
    for (const [selector, property, hex] of KEY_COLOURS) {
      const value = await page.$eval(selector, (e, property) => getComputedStyle(e)[property], property);
      assert.equal(value, rgb(hex), `${selector} ${property}`);
    }
  });
});

describe("styled cells", () => {
  test("a help line inside a service check box has the line height 1.5 of every help line", async () => {
    const page = await shared();
    await openTab(page, "Server");
    await page.waitForSelector("label.servercheck .fieldhelp");
    const seen = await page.$$eval(".fieldhelp", (list) =>
      list.map((e) => {
        const style = getComputedStyle(e);
        return [e.closest(".servercheck") ? "check" : "field", parseFloat(style.lineHeight) / parseFloat(style.fontSize)];
      }),
    );
    assert.ok(seen.some(([where]) => where === "check") && seen.some(([where]) => where === "field"), JSON.stringify(seen));
    for (const [where, ratio] of seen) assert.ok(Math.abs(ratio - 1.5) < 0.01, `${where}: ${ratio}`);
    // The check box's own text keeps its 16 px.
    assert.equal(await page.$eval("label.servercheck > span", (e) => getComputedStyle(e).lineHeight), "16px");
  });
});

// --- Layout ----------------------------------------------------------------------------------

const box = (page, selector) => page.$eval(selector, (e) => e.getBoundingClientRect().toJSON());

describe("layout", () => {
  test("Members dialog: every control stays inside the dialog, also with long names and addresses", async () => {
    const page = await shared();
    await openTab(page, "👥 Users & Groups");
    await page.click(".pane.groups button:text-is('Members…')");
    // A long name in the title, a long member, and a long address among those to add.
    await page.waitForSelector(".modal .membertable tr:nth-child(2)");
    assert.equal(await page.locator(`.modal option:text-is("${LONG_OUTSIDER.email}")`).count(), 1);
    const outside = await page.$eval(".modal", (modal) => {
      const edge = modal.getBoundingClientRect();
      return [...modal.querySelectorAll("*")]
        .map((e) => [e.tagName, e.textContent.slice(0, 24), e.getBoundingClientRect()])
        .filter(([, , r]) => r.width > 0 && (r.left < edge.left - 0.5 || r.right > edge.right + 0.5))
        .map(([tag, text, r]) => `${tag} "${text}" ${Math.round(r.left - edge.left)}…${Math.round(r.right - edge.right)}`);
    });
    assert.deepEqual(outside, []);
    const modal = await box(page, ".modal");
    assert.ok(modal.width <= 582.5, `the dialog is ${modal.width} px wide`);
  });

  test("Users table: the five row buttons of every row on one line under its texts, clear of the scroll bar", async () => {
    const page = await shared();
    await openTab(page, "👥 Users & Groups");
    await page.waitForSelector(".pane.users tbody tr:nth-child(20)");
    const rows = await page.$$eval(".pane.users tbody tr:not([aria-hidden])", (trs) =>
      trs.map((tr) => {
        const buttons = [...tr.querySelectorAll("button")].map((b) => b.getBoundingClientRect());
        return {
          tops: buttons.map((b) => Math.round(b.top)),
          textsBottom: Math.max(...[...tr.cells].slice(0, 3).map((td) => td.getBoundingClientRect().bottom)),
          right: Math.max(...buttons.map((b) => b.right)),
          height: tr.getBoundingClientRect().height,
          button: buttons[0].height,
        };
      }),
    );
    const wrap = await page.$eval(".pane.users .tablewrap", (e) => {
      const r = e.getBoundingClientRect();
      return { scrollbar: e.offsetWidth - e.clientWidth - e.clientLeft * 2, inner: r.left + e.clientLeft + e.clientWidth };
    });
    assert.ok(wrap.scrollbar > 0, "the list scrolls, with a scroll bar beside it");
    for (const [i, row] of rows.entries()) {
      assert.equal(row.tops.length, 5);
      assert.equal(new Set(row.tops).size, 1, `row ${i}: buttons at tops ${row.tops}`);
      assert.ok(
        row.tops[0] >= Math.floor(row.textsBottom),
        `row ${i}: the buttons start at ${row.tops[0]}, over the texts ending at ${row.textsBottom}`,
      );
      // One line of text over one line of buttons, and every row as high as the first.
      assert.ok(row.height < row.button * 3, `row ${i} is ${row.height} px high`);
      assert.equal(row.height, rows[0].height, `row ${i}`);
      assert.ok(row.right <= wrap.inner + 0.5, `row ${i}: the buttons end at ${row.right}, the scroll bar starts at ${wrap.inner}`);
    }
  });

  // Names and addresses of 24 characters, from narrow letters to wide digits: the users table
  // and the Members dialog show each one whole, and the buttons beside them.
  const TEXTS_24 = [
    ["user00000001@example.com", "Wilhelmina Montgomery-Wu"],
    ["maximilian.wu@example.mw", "Alexandra Worthington-Ky"],
    ["margaret.oconnell@ex.com", "Jo"],
  ];
  test("names and addresses of up to 24 characters are shown whole in the users table and the Members dialog", async () => {
    const users = TEXTS_24.map(([email, name], i) => ({
      id: `70000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
      email,
      display_name: name,
      status: "disabled",
    }));
    const page = await open({ answers: { list_users: { reply: users }, list_members: { reply: users } } });
    await openTab(page, "👥 Users & Groups");
    await page.waitForSelector(".pane.users tbody tr");
    // A cell whose text is cut is wider inside than it shows.
    const cut = (cells) => cells.filter((td) => td.scrollWidth > td.clientWidth).map((td) => td.textContent);
    assert.deepEqual(await page.$$eval(".pane.users tbody td:nth-child(-n+2)", cut), []);
    assert.deepEqual(await page.$$eval(".pane.users tbody td:nth-child(-n+2)", (cells) => cells.length), users.length * 2);
    await page.click(".pane.groups button:text-is('Members…')");
    await page.waitForSelector(`.modal .membertable tr:nth-child(${users.length})`);
    assert.deepEqual(await page.$$eval(".membertable td", cut), []);
    const inside = await page.$eval(".modal", (modal) => {
      const edge = modal.getBoundingClientRect();
      return [...modal.querySelectorAll(".membertable button")].every((b) => b.getBoundingClientRect().right <= edge.right);
    });
    assert.ok(inside, "every Remove button lies inside the dialog");
  });

  // Texts of 32 characters, from narrow letters to wide digits, chosen in the grant and members
  // dialogs: each select and field shows its text whole (it fits inside the control's padding).
  // So do the sync scopes' texts and the path's hint, which are longer.
  const TEXTS_32 = ["alexandra.worthington@example.mw", "user000000000001@example-corp.io", "Plugins-Ferrule-Source-Art-Depot"];
  const LONG_USERS = TEXTS_32.map((email, i) => ({
    id: `71000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
    email,
    display_name: "W",
    status: "active",
  }));
  const LONG_GROUP = { id: "72000000-0000-4000-8000-000000000000", name: TEXTS_32[2], sync_scope: "source" };
  const LONG_DEPOT = { id: "73000000-0000-4000-8000-000000000000", name: TEXTS_32[2], depot_type: "static", vorn_repo: null };
  const openGrant = async (page) => {
    await openTab(page, "🔑 Permissions");
    await page.click("button:text-is('Grant…')");
  };
  const openMembersOf = async (page) => {
    await openTab(page, "👥 Users & Groups");
    await page.click(".pane.groups button:text-is('Members…')");
  };
  // [dialog, how it opens, the control, the value to choose (null: as it is)]
  const CHOICES = [
    ["Grant", openGrant, "#gr-kind", "user"],
    ...LONG_USERS.map((user) => ["Grant", openGrant, "#gr-principal", user.id]),
    ["Grant", openGrant, "#gr-depot", LONG_DEPOT.id],
    ["Grant", openGrant, "#gr-level", "admin"],
    ["Grant", openGrant, "#gr-path", null],
    ["Grant", openGrant, "#gr-kind", "group"],
    ["Grant", openGrant, "#gr-principal", LONG_GROUP.id],
    ...["full", "source", "binaries"].map((scope) => ["Members", openMembersOf, "#mg-scope", scope]),
    ...LONG_USERS.map((user) => ["Members", openMembersOf, "#mg-add", user.id]),
  ];
  test("the grant and members dialogs show a chosen text of up to 32 characters whole, and the scopes and the path's hint", async () => {
    const page = await open({
      answers: {
        list_users: { reply: LONG_USERS },
        list_groups: { reply: [LONG_GROUP] },
        list_depots: { reply: [LONG_DEPOT] },
        list_members: { reply: [] },
        set_group_scope: { reply: null },
      },
    });
    const cut = [];
    let shownDialog = null;
    for (const [dialog, reach, control, value] of CHOICES) {
      if (shownDialog !== dialog) {
        await page.evaluate(() => document.querySelector(".overlay")?.click());
        await reach(page);
        shownDialog = dialog;
      }
      if (value !== null) await page.selectOption(control, value);
      const seen = await page.$eval(control, (element) => {
        const style = getComputedStyle(element);
        const text = element.tagName === "SELECT" ? element.selectedOptions[0].textContent : element.value || element.placeholder;
        const measure = document.createElement("canvas").getContext("2d");
        measure.font = style.font;
        const room = element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return { text, width: measure.measureText(text).width, room };
      });
      if (seen.width > seen.room) cut.push(`${dialog} ${control} "${seen.text}": ${seen.width.toFixed(1)} px in ${seen.room} px`);
    }
    assert.deepEqual(cut, []);
  });

  // The shared server's 200-character texts in each table of the tabs: the table stays as
  // wide as its box, the row buttons stay in view, and a cut text has its whole text as its
  // tooltip.
  const LONG_CASES = [
    { tab: "👥 Users & Groups", table: ".pane.users table", texts: [LONG, LONG_EMAIL] },
    { tab: "👥 Users & Groups", table: ".pane.groups table", texts: [LONG] },
    { tab: "🗄 Depots", table: ".pane.full table", texts: [LONG] },
    { tab: "🔑 Permissions", table: ".pane.full table", texts: [LONG, LONG_EMAIL] },
    { tab: "🛂 Access", table: "table.registrations" },
    { tab: "🛂 Access", table: "table.deniedips" },
    { tab: "🤖 CI Tokens", table: ".tabbody table" },
    { tab: "📜 Audit", table: ".tabbody table" },
  ];
  for (const { tab, table, texts = [] } of LONG_CASES) {
    test(`a 200-character text keeps ${table} in ${tab} inside its box, its buttons in view`, async () => {
      const page = await shared();
      await openTab(page, tab);
      await page.waitForSelector(`${table} tbody td:not(.empty)`);
      const seen = await page.$eval(table, (t) => {
        const scroller = t.closest(".tablewrap") ?? t.closest(".tabbody");
        const edge = scroller.getBoundingClientRect();
        const inner = edge.left + scroller.clientLeft + scroller.clientWidth;
        return {
          width: t.getBoundingClientRect().width,
          room: scroller.clientWidth,
          overflow: scroller.scrollWidth - scroller.clientWidth,
          // The scroller itself may not grow: nothing in the tab scrolls sideways.
          tabOverflow: document.querySelector(".tabbody").scrollWidth - document.querySelector(".tabbody").clientWidth,
          buttons: [...t.querySelectorAll("tbody button")].map((b) => [
            b.textContent,
            b.getBoundingClientRect().left,
            b.getBoundingClientRect().right,
            inner,
          ]),
          titles: [...t.querySelectorAll("tbody td[title]")].map((td) => td.title),
        };
      });
      assert.ok(seen.width <= seen.room + 0.5, `the table is ${seen.width} px wide in ${seen.room} px`);
      assert.ok(seen.overflow <= 0, `the box scrolls sideways by ${seen.overflow} px`);
      assert.ok(seen.tabOverflow <= 0, `the tab scrolls sideways by ${seen.tabOverflow} px`);
      for (const [text, left, right, inner] of seen.buttons) assert.ok(left >= 0 && right <= inner + 0.5, `${text} ends at ${right} of ${inner}`);
      for (const text of texts) assert.ok(seen.titles.includes(text), `a cell's tooltip holds the whole text ${text.slice(0, 12)}…`);
    });
  }

  test("10 000 users: the columns keep their widths while the list scrolls", async () => {
    const users = Array.from({ length: 10000 }, (_, i) => ({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
      // Lengths that differ from row to row, a long one now and then.
      email: `${"u".repeat(1 + ((i * 7) % 40))}${i}@example.com`,
      display_name: i % 997 === 0 ? LONG : `User ${i}`,
      status: ["active", "pending", "disabled", "denied"][i % 4],
    }));
    const page = await open({ answers: { list_users: { reply: users } } });
    await openTab(page, "👥 Users & Groups");
    await page.waitForSelector(".pane.users tbody tr:not([aria-hidden])");
    const widths = () =>
      page.$eval(".pane.users table", (t) => ({
        head: [...t.querySelectorAll("thead th")].map((th) => Math.round(th.getBoundingClientRect().width)),
        cells: [...t.querySelectorAll("tbody tr:not([aria-hidden])")]
          .slice(0, 3)
          .map((tr) => [...tr.cells].map((td) => Math.round(td.getBoundingClientRect().width))),
        rows: t.querySelectorAll("tbody tr:not([aria-hidden])").length,
      }));
    const first = await widths();
    assert.ok(first.rows < 300, `only the rows in view are drawn (${first.rows})`);
    for (const cells of first.cells) assert.deepEqual(cells, first.head);
    for (const at of [0.25, 0.5, 0.999, 0.1]) {
      await page.$eval(".pane.users .tablewrap", (e, at) => (e.scrollTop = e.scrollHeight * at), at);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const now = await widths();
      assert.deepEqual(now.head, first.head, `scrolled to ${at}`);
      for (const cells of now.cells) assert.deepEqual(cells, first.head, `scrolled to ${at}`);
    }
  });

  test("the open log does not scroll to new lines by itself", async () => {
    const page = await open({ answers: { list_users: { error: "network error: refused" } } });
    await page.click(".loghdr");
    for (let i = 0; i < 14; i += 1) {
      await pressRefresh(page);
      await page.waitForSelector(".toolbar button:text-is('Refresh'):not([disabled])");
    }
    await until(async () => (await page.locator(".logrow").count()) > 12, 5000, "the log lines");
    const body = await page.$eval(".logbody", (e) => ({ overflows: e.scrollHeight > e.clientHeight, top: e.scrollTop }));
    assert.deepEqual(body, { overflows: true, top: 0 }, "the oldest lines stay in view");
  });
});
