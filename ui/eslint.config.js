// eslint's settings for the page (./scripts/lint runs it; any error or warning fails).
import js from "@eslint/js";
import globals from "globals";

export default [
  // The bundle build.mjs writes by default.
  { ignores: ["dist/"] },
  js.configs.recommended,
  // The page runs in the web view; its pure helpers are also imported by the Node tests, and
  // guard what they use of the browser.
  { files: ["src/**/*.js"], languageOptions: { globals: globals.browser } },
  { files: ["test/**/*.js", "build.mjs", "*.config.js"], languageOptions: { globals: globals.node } },
  // These tests drive a browser: the functions they hand to page.evaluate, addInitScript and
  // the like run in the page, with its globals (window, document, getComputedStyle, …).
  { files: ["test/page/**/*.js", "test/stack/**/*.js", "test/bench/**/*.js"], languageOptions: { globals: globals.browser } },
];
