// The tables of the management tabs: a header row, one row per record, and (where the tab
// wants one) a placeholder row while there are none. Rows are keyed by the caller so that a
// reload replaces rows without rebuilding the ones that stayed.
import { html } from "../html.js";

// headers: the header cells' texts ("" for the cell above row buttons).
// rows: the records to show. row(record, index): the cells of one record (an array of
//   elements or a fragment). rowKey(record, index): a stable key. rowClass / onRowDblClick:
//   optional per-record class text and double-click action. empty: the placeholder text, or
//   none for a table that then shows only its header.
export function DataTable({ headers, rows, row, rowKey = (r, i) => r?.id ?? i, rowClass, onRowDblClick, empty, className }) {
  return html`<table class=${className}>
    <thead>
      <tr>
        ${headers.map((text, i) => html`<th key=${i}>${text}</th>`)}
      </tr>
    </thead>
    <tbody>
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
    </tbody>
  </table>`;
}

// A cell of row buttons, right-aligned.
export const RowButtons = ({ children }) => html`<td class="rowbtn">${children}</td>`;
