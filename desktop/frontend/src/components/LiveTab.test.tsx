import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { dismissalKey } from "../dismissals";
import { makeSnapshot } from "../testing/fixtures";
import { exchange, failedPing } from "../testing/liveFixtures";
import type { PingView, WorkspaceSnapshot } from "../types";
import { AgentCommunication } from "./AgentCommunication";
import { DISMISS_FAILED, FailedMessages } from "./FailedMessages";
import { LiveTab } from "./LiveTab";

const KEY = dismissalKey("user-1", "ws-1");
const NOW = Date.UTC(2026, 11, 17, 9, 0, 0);

afterEach(() => {
  window.localStorage.clear();
  vi.restoreAllMocks();
});

const renderFailed = (pings: PingView[]) => render(<FailedMessages pings={pings} storageKey={KEY} now={NOW} />);

describe("FailedMessages", () => {
  it("shows nothing without a visible message", () => {
    expect(renderFailed([]).container.innerHTML).toBe("");
    window.localStorage.setItem(KEY, '["p1"]');
    expect(renderFailed([failedPing("p1")]).container.innerHTML).toBe("");
  });

  it("shows one message with its route, age and body, closed at first", () => {
    const { container } = renderFailed([failedPing("p1", { createdAt: NOW - 125_000, message: "<b>hi</b>" })]);
    const block = container.querySelector("details.failed-messages") as HTMLDetailsElement;
    expect(block.open).toBe(false);
    expect(block.querySelector(":scope > summary")?.textContent).toBe("1 message needs attention");
    const item = within(block).getByRole("listitem");
    expect(item.className).toBe("failed-message");
    expect(item.querySelector(".failed-message-content")?.className).toBe("failed-message-content grow");
    const route = item.querySelector(".failed-message-route");
    expect([route?.textContent, route?.getAttribute("title")]).toEqual(["planner → builder", "planner → builder"]);
    const time = item.querySelector("time");
    expect([time?.textContent, time?.getAttribute("datetime")]).toEqual(["2m ago", "2026-12-17T08:57:55.000Z"]);
    expect(item.querySelector(".failed-message-body")?.innerHTML).toBe("&lt;b&gt;hi&lt;/b&gt;");
    expect(item.querySelector(".failed-message-note")).toBeNull();
    expect(item.querySelector(".failed-message-details")).toBeNull();
    const dismiss = within(item).getByRole("button", { name: "Dismiss message from planner to builder" });
    expect([dismiss.textContent, dismiss.title]).toEqual(["Dismiss", "Dismiss on this device"]);
  });

  it("notes an unconfirmed delivery before the body and offers the technical details", () => {
    const { container } = renderFailed([
      failedPing("p1", { status: "unknown", error: "daemon restarted" }),
      failedPing("p2"),
    ]);
    expect(container.querySelector(".failed-messages > summary")?.textContent).toBe("2 messages need attention");
    const first = container.querySelector(".failed-message-content") as HTMLElement;
    expect([...first.children].map((el) => el.className || el.tagName)).toEqual([
      "SUMMARY",
      "failed-message-note",
      "failed-message-body",
      "failed-message-details",
    ]);
    expect(first.querySelector(".failed-message-note")?.textContent).toBe(
      "Delivery is unconfirmed. This message may have been received and will not be sent again automatically.",
    );
    const details = first.querySelector(".failed-message-details") as HTMLDetailsElement;
    expect([details.open, details.querySelector("summary")?.textContent, details.querySelector("p")?.textContent]).toEqual([
      false,
      "Technical details",
      "daemon restarted",
    ]);
  });

  it("dismisses a message on this device", () => {
    const { container } = renderFailed([failedPing("p1"), failedPing("p2")]);
    fireEvent.click(screen.getAllByRole("button", { name: /^Dismiss message/ })[0]);
    expect(container.querySelectorAll(".failed-message")).toHaveLength(1);
    expect(container.querySelector(".failed-messages > summary")?.textContent).toBe("1 message needs attention");
    expect(window.localStorage.getItem(KEY)).toBe('["p1"]');
    fireEvent.click(screen.getByRole("button", { name: /^Dismiss message/ }));
    expect(container.innerHTML).toBe("");
    expect(window.localStorage.getItem(KEY)).toBe('["p1","p2"]');
  });

  it("keeps the message and says so when the dismissal cannot be saved, and clears that on the next success", () => {
    window.localStorage.setItem(KEY, '["old"]');
    const write = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("Quota exceeded.", "QuotaExceededError");
    });
    renderFailed([failedPing("p1")]);
    fireEvent.click(screen.getByRole("button", { name: /^Dismiss message/ }));
    expect(screen.getByRole("alert").textContent).toBe(DISMISS_FAILED);
    expect(DISMISS_FAILED).toBe("Couldn’t save the dismissal on this device. Try again.");
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
    expect(window.localStorage.getItem(KEY)).toBe('["old"]');

    write.mockRestore();
    renderFailed([failedPing("p2")]);
    fireEvent.click(screen.getAllByRole("button", { name: /^Dismiss message/ })[0]);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("LiveTab", () => {
  const snapshot = (userId: string, workspaceId: string) =>
    makeSnapshot({
      account: { user: { id: userId, email: "a@example.com", name: "A" } },
      workspace: { current: { id: workspaceId } },
      failedPings: [failedPing("p1", { message: "message p1" }), failedPing("p2", { message: "message p2" })],
    }) as WorkspaceSnapshot;

  it("reads each user's and workspace's own dismissals", () => {
    window.localStorage.setItem(dismissalKey("user-1", "ws-1"), '["p1"]');
    window.localStorage.setItem(dismissalKey("user-2", "ws-1"), '["p2"]');
    const view = (s: WorkspaceSnapshot) => <LiveTab snapshot={s} snapshotNow={NOW} links={[]} now={NOW} />;
    const { container, rerender } = render(view(snapshot("user-1", "ws-1")));
    const shown = () => [...container.querySelectorAll(".failed-message-body")].map((p) => p.textContent);
    expect(shown()).toEqual(["message p2"]);
    rerender(view(snapshot("user-2", "ws-1")));
    expect(shown()).toEqual(["message p1"]);
    rerender(view(snapshot("user-1", "ws-2")));
    expect(shown()).toEqual(["message p1", "message p2"]);
  });
});

describe("AgentCommunication", () => {
  it("says so when nothing happened lately", () => {
    const { container } = render(<AgentCommunication links={[]} now={NOW} />);
    const section = screen.getByRole("region", { name: "Agent communication" });
    expect(within(section).getByRole("heading").textContent).toBe("Past 15 min");
    expect(section.querySelector("p")?.outerHTML).toBe('<p class="activity-empty mute">No recent activity.</p>');
    expect(container.querySelector(".network")).toBeNull();
  });

  it("lists the exchanges in order with their route, status, age and description", () => {
    const links = [
      exchange("x3", "planner", "builder", "started", NOW - 4_000),
      exchange("x2", "builder", "planner", "failed", NOW - 65_000, { error: "peer <gone>", kind: "ping_answer" }),
      exchange("x1", "planner", "reviewer", "completed", NOW - 600_000, { detail: "search_documentation" }),
    ];
    const { container } = render(<AgentCommunication links={links} now={NOW} />);
    const items = [...container.querySelectorAll(".communications > li > details")] as HTMLDetailsElement[];
    const read = (item: HTMLDetailsElement) => ({
      className: item.className,
      open: item.open,
      route: [...item.querySelectorAll(".communication-route > span")].map((s) => `${s.textContent}|${s.getAttribute("title")}`),
      status: [item.querySelector(".communication-status")?.textContent, item.querySelector(".communication-status")?.getAttribute("aria-label")],
      time: item.querySelector("time")?.textContent,
      caption: [...item.querySelectorAll(".communication-caption > span")].map((s) => s.textContent),
      detail: item.querySelector(".communication-caption > span")?.getAttribute("title"),
      error: item.querySelector(".communication-error")?.textContent ?? null,
    });
    expect(items.map(read)).toEqual([
      {
        className: "communication is-started",
        open: false,
        route: ["planner|planner", "builder|builder"],
        status: ["●", "In progress…"],
        time: "4s ago",
        caption: ["Asked a question", "In progress…"],
        detail: "ask_agent",
        error: null,
      },
      {
        className: "communication is-failed",
        open: false,
        route: ["builder|builder", "planner|planner"],
        status: ["!", "Failed"],
        time: "1m ago",
        caption: ["Message handling", "Failed"],
        detail: "ask_agent",
        error: "peer <gone>",
      },
      {
        className: "communication is-completed",
        open: false,
        route: ["planner|planner", "reviewer|reviewer"],
        status: ["✓", "Done"],
        time: "10m ago",
        caption: ["search documentation", "Done"],
        detail: "search_documentation",
        error: null,
      },
    ]);
  });

  it("keeps an opened exchange open while it stays listed", () => {
    const first = exchange("x1", "a", "b", "started", NOW);
    const { container, rerender } = render(<AgentCommunication links={[first]} now={NOW} />);
    (container.querySelector("details.communication") as HTMLDetailsElement).open = true;
    rerender(<AgentCommunication links={[exchange("x2", "b", "a", "started", NOW + 1), { ...first, phase: "completed", endedAt: NOW + 1 }]} now={NOW} />);
    const items = [...container.querySelectorAll("details.communication")] as HTMLDetailsElement[];
    expect(items.map((d) => [d.className, d.open])).toEqual([
      ["communication is-started", false],
      ["communication is-completed", true],
    ]);
  });
});

describe("CommunicationGraph", () => {
  it("names the graph by its agent count, without a singular form", () => {
    render(<AgentCommunication links={[exchange("x1", "solo", "solo")]} now={NOW} />);
    const graph = screen.getByRole("img", { name: "Recent communication between 1 agents" });
    expect(graph.className).toBe("network");
    expect(graph.style.height).toBe("160px");
    expect(graph.querySelector("svg")?.getAttribute("viewBox")).toBe("0 0 360 160");
    expect(graph.querySelector("svg")?.getAttribute("aria-hidden")).toBe("true");
    const node = graph.querySelector(".network-node") as HTMLElement;
    expect([node.style.left, node.style.top]).toEqual(["50%", "32px"]);
  });

  it("draws an active edge and marks both of its agents", () => {
    const links = [
      exchange("x3", "alpha", "beta", "completed", NOW),
      exchange("x2", "alpha", "beta", "started", NOW - 10),
      exchange("x1", "alpha", "beta", "completed", NOW - 20),
    ];
    const { container } = render(<AgentCommunication links={links} now={NOW} />);
    const edges = container.querySelectorAll(".network-traffic");
    expect(edges).toHaveLength(1);
    expect(edges[0].getAttribute("class")).toBe("network-traffic is-started");
    expect(edges[0].querySelector("title")?.textContent).toBe("alpha → beta: 3 exchanges, in progress");
    const [base, flow] = [...edges[0].querySelectorAll("path")];
    expect([base.getAttribute("class"), base.getAttribute("marker-end")]).toEqual(["connection-base", "url(#traffic-arrow)"]);
    expect([flow.getAttribute("class"), flow.getAttribute("pathLength"), flow.getAttribute("d")]).toEqual([
      "connection-flow",
      "100",
      base.getAttribute("d"),
    ]);
    expect([...container.querySelectorAll(".network-node")].map((n) => n.className)).toEqual([
      "network-node is-started",
      "network-node is-started",
    ]);
  });

  it("points a failed edge's arrow in the alert colour's marker", () => {
    const { container } = render(<AgentCommunication links={[exchange("x1", "a", "b", "failed", NOW)]} now={NOW} />);
    expect(container.querySelector(".network-traffic")?.getAttribute("class")).toBe("network-traffic is-failed");
    expect(container.querySelector(".connection-base")?.getAttribute("marker-end")).toBe("url(#traffic-arrow-failed)");
    const marker = container.querySelector("marker#traffic-arrow") as Element;
    expect(["viewBox", "refX", "refY", "markerWidth", "markerHeight", "orient"].map((a) => marker.getAttribute(a))).toEqual([
      "0 0 6 6",
      "5",
      "3",
      "6",
      "6",
      "auto-start-reverse",
    ]);
  });

  it.each<[string | null, string | null, string]>([
    ["codex:1", "Codex", ""],
    ["claude:1", "Claude", ""],
    [":x", null, "a"],
    ["gemini:1", null, "a"],
    ["plain", null, "a"],
    [null, null, "a"],
  ])("marks a thread id %j with the right glyph", (threadId, icon, text) => {
    const links = [
      exchange("x1", "amber", "😀 smile", "completed", NOW, {
        actor: { name: "amber", threadId },
        peer: { name: "😀 smile", threadId: null },
      }),
    ];
    const { container } = render(<AgentCommunication links={links} now={NOW} />);
    const chips = [...container.querySelectorAll(".network-agent")];
    const amber = chips.find((c) => c.getAttribute("title") === "amber") as Element;
    const mark = amber.querySelector(".endpoint-mark") as Element;
    expect(mark.getAttribute("aria-hidden")).toBe("true");
    expect(mark.querySelector("svg.node-icon")?.getAttribute("aria-label") ?? null).toBe(icon);
    expect(mark.querySelector("svg title")?.textContent ?? null).toBe(icon);
    expect(mark.textContent).toBe(icon ?? text);
    expect(amber.querySelector(".endpoint-name")?.textContent).toBe("amber");
    const smile = chips.find((c) => c.getAttribute("title") === "😀 smile") as Element;
    expect(smile.querySelector(".endpoint-mark")?.textContent).toBe("😀");
  });
});
