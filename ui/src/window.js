// The window's size in logical pixels; a failed resize is ignored.
import { invoke } from "./ipc.js";

export async function resizeWindow(width, height) {
  try {
    await invoke("plugin:window|set_size", { label: "main", value: { Logical: { width, height } } });
  } catch {
    // The page goes on in the old size.
  }
}
