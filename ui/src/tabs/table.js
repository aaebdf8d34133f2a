// The tables of the management tabs: a header row, one row per record, and (where the tab
// wants one) a placeholder row while there are none. Rows are keyed by the caller so that a
// reload replaces rows without rebuilding the ones that stayed.
//
// A table given its column widths is laid out by them alone (class `fixed`): the rows shown
// never move a column, long texts are cut with an ellipsis (TextCell gives such a cell its
// whole text as a tooltip), and the row buttons stay on one line. A table of class `lined`
// draws each row as a grid of its own instead (styles.css: the users table puts its buttons on
// a second line under the texts). Any other table wraps long texts, so no server text makes a
// table wider than its box.
import { html } from "../html.js";
import { cellText } from "../access_logic.js";

// headers: the header cells' texts ("" for the cell above row buttons), or { text, className }
//   for a cell with classes of its own; none for a table without a header row (the members
//   dialog's, which has neither a placeholder nor rows left out).
// rows: the records to show. row(record, index): the cells of one record (an array of
//   elements or a fragment). rowKey(record, index): a stable key. rowClass / onRowDblClick:
//   optional per-record class text and double-click action. empty: the placeholder text, or
//   none for a table that then shows only its header. padTop / padBottom: the height in pixels
//   of the rows left out above and below (a table that shows only the rows in view).
//   widths: optional, one CSS width per column (null: an equal share of what is left).
export function DataTable({
  headers,
  rows,
  row,
  rowKey = (r, i) => r?.id ?? i,
  rowClass,
  onRowDblClick,
  empty,
  className,
  padTop = 0,
  padBottom = 0,
  widths,
}) {
  const pad = (height) => html`<tr aria-hidden="true" style=${{ height: `${height}px` }}><td colspan=${headers.length}></td></tr>`;
  const classes = [className, widths && "fixed"].filter(Boolean).join(" ");
  return html`<table class=${classes || undefined}>
    ${widths && html`<colgroup>${widths.map((width, i) => html`<col key=${i} style=${width ? { width } : undefined} />`)}</colgroup>`}
    ${
      headers &&
      html`<thead>
        <tr>
          ${headers.map((cell, i) =>
            cell !== null && typeof cell === "object" && "text" in cell
              ? html`<th key=${i} class=${cell.className}>${cell.text}</th>`
              : html`<th key=${i}>${cell}</th>`,
          )}
        </tr>
      </thead>`
    }
    <tbody>
      ${padTop > 0 && pad(padTop)}
      ${
        rows.length === 0 && empty
          ? html`<tr><td class="empty" colspan=${headers.length}>${empty}</td></tr>`
          : rows.map(
              (record, i) => html`<tr
              key=${rowKey(record, i)}
              class=${rowClass ? rowClass(record) : undefined}
              onDblClick=${onRowDblClick ? () => onRowDblClick(record) : undefined}
            >
              ${row(record, i)}
            </tr>`,
            )
      }
      ${padBottom > 0 && pad(padBottom)}
    </tbody>
  </table>`;
}

// A cell of row buttons, right-aligned and on one line; className adds classes of the tab's own
// (such as "ar").
export const RowButtons = ({ children, className }) => html`<td class=${className ? `rowbtn ${className}` : "rowbtn"}>${children}</td>`;

// A cell of server text, which a table of fixed widths may cut: its whole text is the tooltip.
export function TextCell({ value, className }) {
  const text = cellText(value);
  return html`<td class=${className} title=${text === "" ? undefined : text}>${text}</td>`;
}
