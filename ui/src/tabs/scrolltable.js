// A DataTable in its own scrolling box (class `tablewrap` unless told otherwise). A long list
// puts only the rows in view (and a margin around them) into the document, with empty space
// of the same height above and below, so a server with tens of thousands of users paints and
// filters as quickly as a small one. Short lists are rendered whole.
import { useCallback, useLayoutEffect, useRef, useState } from "preact/hooks";
import { html } from "../html.js";
import { DataTable } from "./table.js";

// Up to this many rows the table is plain; above it only the rows in view are rendered. A
// list drawn in view has about 35 to 45 rows of one line in the document (the rows a pane
// shows and a margin of about 320 px, 12 such rows, above and below); drawing a row costs about
// the same either way, so a plain list longer than that repaints more slowly than a windowed
// one (test/bench/users.bench.js: from 10 000 users, a filter that left 300 users, drawn
// plain, repainted in 6 to 9 times the time of a broad one; one that left 25, in about the same
// time). Up to 40 rows, plain and windowed draw as many.
export const PLAIN_ROWS = 40;
const MARGIN_ROWS = 12;
const MARGIN_HEIGHT = 320;
const FIRST_ROW_HEIGHT = 27;
const FIRST_VIEW_HEIGHT = 1200;

// Which rows to render: the first index and the one after the last.
export function rowWindow(count, rowHeight, scrollTop, viewHeight, margin = MARGIN_ROWS) {
  if (count <= PLAIN_ROWS) return { start: 0, end: count };
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const start = Math.max(0, first - margin);
  const end = Math.min(count, first + Math.ceil(viewHeight / rowHeight) + margin);
  return { start: Math.min(start, end), end };
}

// The width a fitted column needs: its widest cell's content, the header's and that of the
// first rows drawn.
const FIT_SAMPLE_ROWS = 40;
function contentWidth(cell) {
  const range = document.createRange();
  range.selectNodeContents(cell);
  const style = getComputedStyle(cell);
  return range.getBoundingClientRect().width + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) + 1;
}
function fittedWidths(element, columns, old) {
  const rows = [...element.querySelectorAll("thead > tr, tbody > tr:not([aria-hidden])")].slice(0, FIT_SAMPLE_ROWS + 1);
  const room = element.clientWidth;
  let changed = false;
  const next = columns.map((column, i) => {
    if (!column || typeof column !== "object") return null;
    let width = old[i] ?? 0;
    for (const tr of rows) if (tr.cells.length === columns.length) width = Math.max(width, Math.ceil(contentWidth(tr.cells[i])));
    if (room > 0) width = Math.min(width, Math.floor(room * column.fit));
    if (width !== (old[i] ?? 0)) changed = true;
    return width > 0 ? width : null;
  });
  return changed ? next : old;
}

// Props: those of DataTable; wrapClass (the scrolling box's classes); columns (optional): one
// entry per column, a CSS width, null for an equal share of what is left, or { fit: share }
// for a column as wide as its cells' content (row buttons, identifiers), at most that share
// of the box. A column once widened to its content does not narrow again, so scrolling never
// moves a column. rowHeight (optional): the height of a row as the sheet draws it, until the
// first rows drawn are measured (one line of text by default).
export function ScrollTable({
  wrapClass = "tablewrap",
  rows,
  row,
  rowKey = (r, i) => r?.id ?? i,
  columns,
  rowHeight = FIRST_ROW_HEIGHT,
  ...table
}) {
  const box = useRef(null);
  const [fits, setFits] = useState([]);
  const [view, setView] = useState({ top: 0, height: FIRST_VIEW_HEIGHT, rowHeight });
  const frame = useRef(0);

  const measure = useCallback(() => {
    frame.current = 0;
    const element = box.current;
    if (!element) return;
    const drawn = element.querySelectorAll("tbody > tr:not([aria-hidden])");
    let rowHeight = view.rowHeight;
    if (drawn.length > 0) {
      const height = drawn[drawn.length - 1].getBoundingClientRect().bottom - drawn[0].getBoundingClientRect().top;
      if (height > 0) rowHeight = height / drawn.length;
    }
    const next = { top: element.scrollTop, height: element.clientHeight || FIRST_VIEW_HEIGHT, rowHeight };
    setView((old) => (old.top === next.top && old.height === next.height && Math.abs(old.rowHeight - next.rowHeight) < 0.5 ? old : next));
  }, [view.rowHeight]);

  const windowed = rows.length > PLAIN_ROWS;
  const onScroll = windowed
    ? () => {
        if (!frame.current) frame.current = requestAnimationFrame(measure);
      }
    : undefined;

  // After each drawing of a long list: the true row height, the box's height, and a scroll
  // position the browser may have moved when the list got shorter.
  useLayoutEffect(() => {
    if (windowed) measure();
    if (columns && box.current) {
      const next = fittedWidths(box.current, columns, fits);
      if (next !== fits) setFits(next);
    }
  });
  useLayoutEffect(() => {
    if (!windowed || !box.current || typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(() => measure());
    observer.observe(box.current);
    return () => observer.disconnect();
  }, [windowed, measure]);
  useLayoutEffect(() => () => frame.current && cancelAnimationFrame(frame.current), []);

  const margin = Math.max(1, Math.ceil(MARGIN_HEIGHT / view.rowHeight));
  const { start, end } = rowWindow(rows.length, view.rowHeight, view.top, view.height, margin);
  const shown = windowed ? rows.slice(start, end) : rows;
  const widths = columns?.map((column, i) => (column && typeof column === "object" ? (fits[i] ? `${fits[i]}px` : null) : column));
  return html`<div class=${wrapClass} ref=${box} onScroll=${onScroll}>
    <${DataTable}
      ...${table}
      widths=${widths}
      rows=${shown}
      row=${windowed ? (record, i) => row(record, start + i) : row}
      rowKey=${windowed ? (record, i) => rowKey(record, start + i) : rowKey}
      padTop=${windowed ? Math.round(start * view.rowHeight) : 0}
      padBottom=${windowed ? Math.round((rows.length - end) * view.rowHeight) : 0}
    />
  </div>`;
}
