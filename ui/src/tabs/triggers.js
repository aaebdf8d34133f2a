// The Triggers tab: named hooks that the server's gateway fires on a depot event. The list is
// loaded here (on every press of the tab button, by "Refresh" and after each change), not by
// the reload of the main lists.
import { html } from "../html.js";
import { defineState, state, update } from "../store.js";
import { invokeAs, isCurrent, sessionContext } from "../context.js";
import { changeThenLoad, confirmThen, runAction } from "../actions.js";
import { DataTable, RowButtons } from "./table.js";
import { Choice } from "../widgets.js";
import { plainOptions } from "../choices.js";
import { quietListLoad } from "../tab_lists.js";
import {
  DEFAULT_TRIGGER_EVENT,
  DELETE_TRIGGER_QUESTION,
  TRIGGER_EVENTS,
  canAddTrigger,
  cellText,
  depotOptions,
  newTriggerRequest,
  orNone,
  toggleRequest,
  triggerStateText,
  triggersLabel,
} from "../access_logic.js";

defineState({ triggers: [] }, "server");
defineState({
  triggerName: "",
  triggerEvent: DEFAULT_TRIGGER_EVENT,
  triggerDepot: "",
  triggerPathGlob: "",
  triggerAction: "",
});

export const loadTriggers = quietListLoad("list_triggers", "triggers", "triggers");

export function submitNewTrigger() {
  const request = newTriggerRequest({
    name: state.triggerName,
    event: state.triggerEvent,
    depot: state.triggerDepot,
    pathGlob: state.triggerPathGlob,
    action: state.triggerAction,
  });
  if (!request) return undefined;
  const context = sessionContext();
  return runAction(async () => {
    await invokeAs(context, "create_trigger", request);
    if (!isCurrent(context)) return;
    update({ triggerName: "", triggerDepot: "", triggerPathGlob: "", triggerAction: "" });
    await loadTriggers(context);
  }, "Created trigger.");
}

export function toggleTrigger(trigger) {
  const { id, enabled, successText } = toggleRequest(trigger);
  const change = changeThenLoad(loadTriggers, "set_trigger_enabled", { id, enabled });
  const context = sessionContext();
  return runAction(() => change(context), successText);
}

export function confirmDeleteTrigger(id) {
  return confirmThen(DELETE_TRIGGER_QUESTION, changeThenLoad(loadTriggers, "delete_trigger", { id }), "Deleted trigger.");
}

// Started by every press of the tab button.
export function onPress() {
  loadTriggers();
}

const INTRO =
  "Named hooks fired on a depot event. Definitions are stored here; the gateway consults them on the matching event and invokes the action.";
const ACTION_PLACEHOLDER = "https://ci.example.internal/hooks/vorn  or  cmd:validate.sh";

function TextField({ value, placeholder, onValue }) {
  return html`<input
    type="text"
    spellcheck=${false}
    autocomplete="off"
    placeholder=${placeholder}
    value=${value}
    onInput=${(e) => onValue(e.currentTarget.value)}
  />`;
}

function TriggerForm({ state }) {
  const events = plainOptions(TRIGGER_EVENTS);
  return html`<div class="mform triggerform">
    <label>Name</label>
    <${TextField} value=${state.triggerName} placeholder="validate-uassets" onValue=${(v) => update({ triggerName: v })} />
    <label>Event</label>
    <${Choice} value=${state.triggerEvent} options=${events} onChoose=${(v) => update({ triggerEvent: v })} />
    <label>Depot</label>
    <${Choice}
      value=${state.triggerDepot}
      options=${depotOptions(state.depots, state.triggerDepot)}
      onChoose=${(v) => update({ triggerDepot: v })}
    />
    <label>Path glob</label>
    <${TextField}
      value=${state.triggerPathGlob}
      placeholder="(optional) Content/**"
      onValue=${(v) => update({ triggerPathGlob: v })}
    />
    <label>Action</label>
    <${TextField} value=${state.triggerAction} placeholder=${ACTION_PLACEHOLDER} onValue=${(v) => update({ triggerAction: v })} />
  </div>`;
}

function TriggerRow({ trigger }) {
  return html`<td>${cellText(trigger.name)}</td>
    <td class="mono small">${cellText(trigger.event)}</td>
    <td class="small">${orNone(trigger.depot, "all")}</td>
    <td class="mono small">${orNone(trigger.path_glob, "*")}</td>
    <td class="mono small">${cellText(trigger.action)}</td>
    <td><button class="link" onClick=${() => toggleTrigger(trigger)}>${triggerStateText(trigger)}</button></td>
    <${RowButtons}>
      <button class="danger" onClick=${() => confirmDeleteTrigger(trigger.id)}>✕</button>
    <//>`;
}

export function TriggersTab({ state }) {
  const { busy, triggers } = state;
  return html`<div class="pane full">
    <div class="panehdr">
      <span class="hdrlabel">${triggersLabel(triggers)}</span>
      <button disabled=${busy} onClick=${() => loadTriggers()}>Refresh</button>
    </div>
    <div class="tablewrap triggerbody">
      <p class="muted">${INTRO}</p>
      <${TriggerForm} state=${state} />
      <button class="new" disabled=${busy || !canAddTrigger(state.triggerName, state.triggerAction)} onClick=${() => submitNewTrigger()}>
        Add trigger
      </button>
      <div class="triggerlist">
        <${DataTable}
          headers=${["Name", "Event", "Depot", "Path", "Action", "Status", ""]}
          rows=${triggers}
          rowKey=${(t, i) => `${i}:${cellText(t?.id)}`}
          row=${(t) => html`<${TriggerRow} trigger=${t ?? {}} />`}
          empty="No triggers yet."
        />
      </div>
    </div>
  </div>`;
}
