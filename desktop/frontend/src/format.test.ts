import { describe, expect, it } from "vitest";
import { errorText, formatAgo, plural } from "./format";

describe("formatAgo", () => {
  it.each([
    [-5000, "0s ago"],
    [0, "0s ago"],
    [499, "0s ago"],
    [500, "1s ago"],
    [59_400, "59s ago"],
    [59_500, "1m ago"],
    [89_499, "1m ago"],
    [89_500, "2m ago"],
    [90_000, "2m ago"],
    [(59 * 60 + 29) * 1000, "59m ago"],
    [(59 * 60 + 30) * 1000, "1h ago"],
    [90 * 60 * 1000, "2h ago"],
    [30 * 60 * 60 * 1000, "30h ago"],
  ])("%d ms gives %s", (ms, text) => {
    expect(formatAgo(ms)).toBe(text);
  });
});

describe("plural", () => {
  it.each([
    [0, "issue", "0 issues"],
    [1, "issue", "1 issue"],
    [2, "issue", "2 issues"],
    [3, "member", "3 members"],
  ])("%d %s", (count, noun, text) => {
    expect(plural(count, noun)).toBe(text);
  });
});

describe("errorText", () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  it.each<[string, unknown, string]>([
    ["a bridge failure text stays as it is", "invalid args `record` for command `client_log`", "invalid args `record` for command `client_log`"],
    ["a command error shows its message only", { operation: "sign_out", message: "Sign-out failed.", retryable: false }, "Sign-out failed."],
    ["an Error shows its message", new Error("boom"), "boom"],
    ["an object without a text message is its JSON", { message: 5, code: "x" }, '{"message":5,"code":"x"}'],
    ["null is its JSON", null, "null"],
    ["a number is its JSON", 42, "42"],
    ["undefined has no JSON and is its string form", undefined, "undefined"],
    ["a cyclic object falls back to its string form", cyclic, "[object Object]"],
  ])("%s", (_, value, text) => {
    expect(errorText(value)).toBe(text);
  });
});
