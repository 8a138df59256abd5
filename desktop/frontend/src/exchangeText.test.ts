import { describe, expect, it } from "vitest";
import { describeExchange, exchangeStatus } from "./exchangeText";
import type { ActivityKind, ActivityPhase } from "./types";

describe("exchangeStatus", () => {
  it.each<[ActivityPhase, ActivityKind, string, string]>([
    ["started", "ping_answer", "Handling…", "●"],
    ["started", "tool_call", "In progress…", "●"],
    ["failed", "ping_answer", "Failed", "!"],
    ["failed", "tool_call", "Failed", "!"],
    ["completed", "ping_answer", "Done", "✓"],
    ["completed", "tool_call", "Done", "✓"],
  ])("%s %s", (phase, kind, label, mark) => {
    expect(exchangeStatus({ phase, kind })).toEqual({ label, mark });
  });
});

describe("describeExchange", () => {
  it.each<[ActivityKind, ActivityPhase, string, string]>([
    ["ping_answer", "started", "ask_agent", "Handling a message"],
    ["ping_answer", "completed", "", "Handled a message"],
    ["ping_answer", "failed", "", "Message handling"],
    ["tool_call", "started", "ask_agent", "Asked a question"],
    ["tool_call", "completed", "ping_agent", "Sent a message"],
    ["tool_call", "failed", "answer_ping", "Sent an answer"],
    ["tool_call", "completed", "search_documentation", "search documentation"],
    ["tool_call", "completed", "list_agents", "list agents"],
    ["tool_call", "completed", "toString", "toString"],
    ["tool_call", "completed", "", ""],
  ])("%s %s %j", (kind, phase, detail, description) => {
    expect(describeExchange({ kind, phase, detail })).toBe(description);
  });
});
