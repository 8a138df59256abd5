// The desktop injects `window.__zantrove` before the page's scripts run.

export interface Bridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __zantrove?: Bridge;
  }
}

export const BRIDGE_MISSING = "The desktop command bridge is not available.";

// Looked up on every call, so a bridge that arrives after the script loaded is still found.
export function bridge(): Bridge {
  const found = window.__zantrove;
  if (!found) throw BRIDGE_MISSING;
  return found;
}
