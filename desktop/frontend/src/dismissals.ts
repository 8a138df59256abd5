// Failed messages the user dismissed on this device: one list of ids per user and workspace.

export const MAX_DISMISSALS = 200;

type StorageSource = () => Pick<Storage, "getItem" | "setItem">;
const pageStorage: StorageSource = () => window.localStorage;

export const dismissalKey = (userId: string, workspaceId: string): string =>
  `zantrove:dismissed-messages:${userId}:${workspaceId}`;

const isTextList = (value: unknown): value is string[] =>
  Array.isArray(value) && value.every((item) => typeof item === "string");

// Anything unreadable, malformed or foreign counts as no dismissal.
export function readDismissals(key: string, storage: StorageSource = pageStorage): string[] {
  try {
    const value: unknown = JSON.parse(storage().getItem(key) ?? "[]");
    return isTextList(value) ? value : [];
  } catch {
    return [];
  }
}

// Stores the list with the id appended and answers it; throws when the storage refuses the write.
export function saveDismissal(
  key: string,
  dismissed: readonly string[],
  id: string,
  storage: StorageSource = pageStorage,
): string[] {
  const next = [...dismissed, id].slice(-MAX_DISMISSALS);
  storage().setItem(key, JSON.stringify(next));
  return next;
}
