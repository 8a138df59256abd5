// The Live tab with a busy graph and an empty one, and the Agents tab's pages.
import { makeSnapshot } from "../../src/testing/fixtures";
import { agent, exchange, exchangeItem, failedPing, runtime } from "../../src/testing/liveFixtures";
import { onTab, T0, type ScreenState } from "./states";

const busy = [
  exchange("e1", "planner", "builder", "started", T0 - 3_000),
  exchange("e2", "builder", "planner", "completed", T0 - 40_000, { kind: "ping_answer" }),
  exchange("e3", "reviewer", "builder", "failed", T0 - 70_000, { error: "The recipient's thread ended before it answered." }),
  exchange("e4", "planner", "researcher-with-a-long-name", "completed", T0 - 120_000, { detail: "search_documentation" }),
  exchange("e5", "docs", "docs", "completed", T0 - 200_000, { detail: "list_agents" }),
  exchange("e6", "ops", "planner", "started", T0 - 260_000, { kind: "ping_answer", detail: "" }),
  exchange("e7", "tester", "builder", "completed", T0 - 320_000, { detail: "ping_agent" }),
  exchange("e8", "planner", "builder", "completed", T0 - 400_000),
];

const agents = [
  agent("a1", "planner", runtime("working", { currentWork: "Splitting the release into tasks", cwd: "/home/ada/src/zantrove" })),
  agent("a2", "builder", runtime("idle", { cwd: "/home/ada/src/zantrove/desktop" })),
  agent("a3", "reviewer", runtime("error", { currentWork: "Reviewing #412" })),
  agent("a4", "Docs", null, "Keeps the handbook current"),
  agent("a5", "researcher-with-a-very-long-name-indeed", runtime("working", { currentWork: "Reading the protocol notes" })),
  agent("a6", "ops", runtime("offline")),
];

export const states: ScreenState[] = [
  {
    name: "live-busy",
    responses: {
      desktop_snapshot: {
        result: makeSnapshot({
          activity: busy.map(exchangeItem),
          failedPings: [
            failedPing("p1", { createdAt: T0 - 300_000, status: "unknown", error: "ETIMEDOUT while writing to the daemon socket" }),
            failedPing("p2", { createdAt: T0 - 3_600_000, senderName: "ops", recipientName: "researcher-with-a-long-name" }),
          ],
        }),
      },
    },
    reach: async (open) => {
      await onTab("live")(open);
      const { page } = open;
      await page.locator(".failed-messages > summary").click();
      await page.locator(".failed-message-content > summary").first().click();
      await page.locator(".failed-message-details > summary").click();
      await page.locator(".communication.is-failed > summary").click();
      await page.locator(".network-traffic").first().waitFor();
    },
  },
  {
    name: "live-quiet",
    responses: { desktop_snapshot: { result: makeSnapshot() } },
    reach: async (open) => {
      await onTab("live")(open);
      await open.page.locator(".activity-empty").waitFor();
    },
  },
  {
    name: "agents-page",
    responses: { desktop_snapshot: { result: makeSnapshot({ agents, agentsCursor: "page-2" }) } },
    reach: async (open) => {
      await onTab("agents")(open);
      await open.page.locator(".agents li").first().waitFor();
    },
  },
  {
    name: "agents-empty-page",
    responses: { desktop_snapshot: { result: makeSnapshot({ agents, agentsCursor: "page-2" }) } },
    reach: async (open) => {
      await onTab("agents")(open);
      await open.mock.set("desktop_snapshot", { result: makeSnapshot({ agents: [], agentsCursor: null }) });
      await open.page.getByRole("button", { name: "Next page" }).click();
      await open.page.clock.runFor(0);
      await open.page.getByRole("button", { name: "First page" }).waitFor();
    },
  },
];
