// The tables of the management tabs: a header row, one row per record, and (where the tab
// wants one) a placeholder row while there are none. Rows are keyed by the caller so that a
// reload replaces rows without rebuilding the ones that stayed.
import { html } from "../html.js";

// headers: the header cells' texts ("" for the cell above row buttons), or { text, className }
//   for a cell with classes of its own.
// rows: the records to show. row(record, index): the cells of one record (an array of
//   elements or a fragment). rowKey(record, index): a stable key. rowClass / onRowDblClick:
//   optional per-record class text and double-click action. empty: the placeholder text, or
//   none for a table that then shows only its header. padTop / padBottom: the height in pixels
//   of the rows left out above and below (a table that shows only the rows in view).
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
}) {
  const pad = (height) => html`<tr aria-hidden="true" style=${{ height: `${height}px` }}><td colspan=${headers.length}></td></tr>`;
  return html`<table class=${className}>
    <thead>
      <tr>
        ${headers.map((cell, i) =>
          cell !== null && typeof cell === "object" && "text" in cell
            ? html`<th key=${i} class=${cell.className}>${cell.text}</th>`
            : html`<th key=${i}>${cell}</th>`,
        )}
      </tr>
    </thead>
    <tbody>
      ${padTop > 0 && pad(padTop)}
      ${rows.length === 0 && empty
        ? html`<tr><td class="empty" colspan=${headers.length}>${empty}</td></tr>`
        : rows.map(
            (record, i) => html`<tr
              key=${rowKey(record, i)}
              class=${rowClass ? rowClass(record) : undefined}
              onDblClick=${onRowDblClick ? () => onRowDblClick(record) : undefined}
            >
              ${row(record, i)}
            </tr>`,
          )}
      ${padBottom > 0 && pad(padBottom)}
    </tbody>
  </table>`;
}

// A cell of row buttons, right-aligned; className adds classes of the tab's own (such as "ar").
export const RowButtons = ({ children, className }) =>
  html`<td class=${className ? `rowbtn ${className}` : "rowbtn"}>${children}</td>`;
