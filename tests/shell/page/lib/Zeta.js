// Shows each outcome as a row of the results table.
export function show(name, outcome) {
  const row = document.createElement("tr");
  const label = document.createElement("td");
  label.textContent = name;
  const value = document.createElement("td");
  value.className = outcome.ok ? "ok" : "error";
  value.textContent = outcome.ok ? JSON.stringify(outcome.value) : outcome.error;
  row.append(label, value);
  document.getElementById("results").append(row);
}
