// Which session a reply belongs to. Every call that changes or loads page state takes the
// context when it starts and applies its reply only while that context is still the current
// one: signing in, signing out and editing the Server field each begin a new context, so a
// reply for a signed-out session or for another server is dropped.
import { invoke } from "./ipc.js";
import { state } from "./store.js";

let generation = 0;

export function sessionContext() {
  return { generation, server: state.serverAddress, token: state.bearerToken };
}

export function isCurrent(context) {
  return context.generation === generation;
}

export function beginNewContext() {
  generation += 1;
}

// A command sent as the session of `context`: its server and token in front of the command's
// own arguments.
export const invokeAs = (context, cmd, args = {}, options) => invoke(cmd, { server: context.server, token: context.token, ...args }, options);
