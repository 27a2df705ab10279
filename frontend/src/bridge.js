// The page's only contact with the backend. The shell inserts its bridge scripts at the top of
// the head, so window.tessaril exists before this module runs.

// Resolves with the run's final status text; rejects with a plain text if the bridge fails.
// No time limit: a run takes as long as the downloads take.
export function updateMods() {
  return window.tessaril.App.UpdateMods()
}

// Subscribes for every delivery (-1: no limit); returns the cancel function.
export function subscribe(eventName, handler) {
  return window.tessaril.on(eventName, handler, -1)
}
