// prettier's settings for the page (./scripts/format writes them, ./scripts/format --check
// checks them). Otherwise prettier's defaults, which the tree already follows: double quotes,
// semicolons, two-space indents, trailing commas, parentheses round every arrow's parameters.
export default {
  // The tree's lines run long (tables of test data, one-line markup); of the widths tried, 148
  // changed the fewest lines when the tree was first formatted.
  printWidth: 148,
  // Leave the text of every template literal as written. By default prettier reflows templates
  // tagged `html` as HTML, but ours are htm's: reflowed, their text and whitespace (and so the
  // DOM they make) would change. The expressions inside ${…} are still formatted.
  embeddedLanguageFormatting: "off",
};
