import { afterEach, describe, expect, it } from "vitest";
import { dismissalKey, MAX_DISMISSALS, readDismissals, saveDismissal } from "./dismissals";

const KEY = dismissalKey("user-1", "ws-1");

afterEach(() => window.localStorage.clear());

describe("dismissal store", () => {
  it("keys the list by user and workspace", () => {
    expect(KEY).toBe("zantrove:dismissed-messages:user-1:ws-1");
    saveDismissal(KEY, [], "p1");
    expect(readDismissals(dismissalKey("user-2", "ws-1"))).toEqual([]);
    expect(readDismissals(dismissalKey("user-1", "ws-2"))).toEqual([]);
    expect(readDismissals(KEY)).toEqual(["p1"]);
  });

  it.each<[string, string | null, string[]]>([
    ["nothing stored", null, []],
    ["a list of ids", '["a","b"]', ["a", "b"]],
    ["an object", '{"0":"a"}', []],
    ["an array holding a number", '["a",1]', []],
    ["a bare string", '"a"', []],
    ["text that is not JSON", "[a", []],
  ])("reads %s", (_, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(KEY, stored);
    expect(readDismissals(KEY)).toEqual(expected);
  });

  it("reads an empty list when the storage cannot be reached", () => {
    const unreachable = () => {
      throw new DOMException("The operation is insecure.", "SecurityError");
    };
    expect(readDismissals(KEY, unreachable)).toEqual([]);
  });

  it("keeps the last 200 of 201 dismissals, in their order", () => {
    let list = readDismissals(KEY);
    for (let i = 0; i <= MAX_DISMISSALS; i++) list = saveDismissal(KEY, list, `p${i}`);
    const expected = Array.from({ length: 200 }, (_, i) => `p${i + 1}`);
    expect(list).toEqual(expected);
    expect(JSON.parse(window.localStorage.getItem(KEY) ?? "null")).toEqual(expected);
  });

  it("replaces a foreign value with the first dismissal", () => {
    window.localStorage.setItem(KEY, '{"x":1}');
    saveDismissal(KEY, readDismissals(KEY), "p1");
    expect(window.localStorage.getItem(KEY)).toBe('["p1"]');
  });

  it("throws and keeps the stored value when the write is refused", () => {
    window.localStorage.setItem(KEY, '["p0"]');
    const full = () => ({
      getItem: (key: string) => window.localStorage.getItem(key),
      setItem: () => {
        throw new DOMException("Quota exceeded.", "QuotaExceededError");
      },
    });
    expect(() => saveDismissal(KEY, ["p0"], "p1", full)).toThrow("Quota exceeded.");
    expect(readDismissals(KEY)).toEqual(["p0"]);
  });
});
