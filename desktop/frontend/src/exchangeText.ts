// The words and marks the Live tab's exchange list shows for one exchange.
import type { ActivityLink } from "./activity";

export interface ExchangeStatus {
  label: string;
  mark: string;
}

export function exchangeStatus(link: Pick<ActivityLink, "kind" | "phase">): ExchangeStatus {
  switch (link.phase) {
    case "started":
      return { label: link.kind === "ping_answer" ? "Handling…" : "In progress…", mark: "●" };
    case "failed":
      return { label: "Failed", mark: "!" };
    case "completed":
      return { label: "Done", mark: "✓" };
  }
}

const TOOL_DESCRIPTIONS: Record<string, string> = {
  ask_agent: "Asked a question",
  ping_agent: "Sent a message",
  answer_ping: "Sent an answer",
};

const ANSWER_DESCRIPTIONS = {
  started: "Handling a message",
  completed: "Handled a message",
  failed: "Message handling",
} as const;

export function describeExchange(link: Pick<ActivityLink, "kind" | "phase" | "detail">): string {
  if (link.kind === "ping_answer") return ANSWER_DESCRIPTIONS[link.phase];
  return Object.hasOwn(TOOL_DESCRIPTIONS, link.detail) ? TOOL_DESCRIPTIONS[link.detail] : link.detail.replaceAll("_", " ");
}
