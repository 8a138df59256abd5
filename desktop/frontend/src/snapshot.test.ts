import { describe, expect, it } from "vitest";
import { collectIssues, mergeSnapshot, needsSetup, nextWizardMode, type WizardMode } from "./snapshot";
import { makeSnapshot, workspaceView } from "./testing/fixtures";
import type { AgentView, DesktopSnapshot } from "./types";

const signedOut = { account: { user: null } } as const;

function agent(id: string, name: string, embeddingError: string | null): AgentView {
  return {
    id,
    workspaceId: "ws-1",
    name,
    description: null,
    createdAt: 1,
    runtime: {
      threadId: "codex:1",
      cwd: "",
      currentWork: "",
      embeddingStatus: null,
      embeddingError,
      status: "idle",
      lastSeenAt: 1,
      lastActiveAt: 1,
    },
  };
}

describe("collectIssues", () => {
  const policyText =
    "The saved response policy is not confirmed as active. Configure agents to apply it to the running supervisor.";
  it.each<[string, DesktopSnapshot, [string, string][]]>([
    ["a healthy snapshot has none", makeSnapshot(), []],
    [
      "every rule at once, in order",
      makeSnapshot({
        account: { configured: false, error: "Saved sign-in rejected." },
        workspace: { error: "Workspace list failed." },
        daemon: {
          state: "error",
          detail: "It crashed.",
          signInRequired: false,
          lastSyncError: "HTTP 500",
          errors: ["Could not load the workspace's agents: gone", "second"],
          runtimes: { codex: false, claude: false, multiwork: false, errors: ["codex broke"] },
        },
        update: { error: "bad signature" },
        agents: [agent("a1", "Scout", "index down"), agent("a2", "Quiet", null)],
      }),
      [
        ["configured", "Sign-in is not configured for this build: set ZANTROVE_WORKOS_CLIENT_ID and rebuild."],
        ["account", "Saved sign-in rejected."],
        ["workspace", "Workspace list failed."],
        ["daemon", "Daemon error: It crashed."],
        ["sync", "Sync failed: HTTP 500"],
        ["diagnostic:0", "Could not load the workspace's agents: gone"],
        ["diagnostic:1", "second"],
        ["update", "Update failed: bad signature"],
        ["runtime:0", "codex broke"],
        ["index:a1", "Agent search indexing for Scout failed; retry is scheduled: index down"],
      ],
    ],
    [
      "an expired sign-in hides the sync failure",
      makeSnapshot({ daemon: { signInRequired: true, lastSyncError: "401" } }),
      [["sign-in", "Your sign-in has expired; sign in again to resume syncing."]],
    ],
    [
      "an online daemon without a confirmed policy",
      makeSnapshot({ daemon: { effectivePolicy: null } }),
      [["policy", policyText]],
    ],
    [
      "an online daemon with another network setting",
      makeSnapshot({ daemon: { effectivePolicy: { readOnly: true, networkAccess: true } } }),
      [["policy", policyText]],
    ],
    [
      "an online daemon with another read-only setting",
      makeSnapshot({ daemon: { effectivePolicy: { readOnly: false, networkAccess: false } } }),
      [["policy", policyText]],
    ],
    [
      "a daemon that is not online is not asked for its policy",
      makeSnapshot({ daemon: { state: "starting", effectivePolicy: null } }),
      [],
    ],
    [
      "signed out: nothing after the first five rules",
      makeSnapshot({
        ...signedOut,
        daemon: { state: "offline", lastSyncError: "x", errors: ["y"], runtimes: { codex: false, claude: false, multiwork: false, errors: ["r"] } },
        update: { error: "z" },
        agents: [agent("a1", "Scout", "index down")],
      }),
      [],
    ],
    [
      "signed out: the first five rules still count",
      makeSnapshot({ ...signedOut, account: { error: "Expired." }, daemon: { effectivePolicy: null } }),
      [
        ["account", "Expired."],
        ["policy", policyText],
      ],
    ],
    [
      "an offline daemon without a current workspace is no issue",
      makeSnapshot({ workspace: { current: null }, daemon: { state: "offline", effectivePolicy: null } }),
      [],
    ],
    [
      "an offline daemon with a current workspace",
      makeSnapshot({ daemon: { state: "offline", detail: "Sign in to start syncing.", effectivePolicy: null } }),
      [["daemon", "Daemon offline: Sign in to start syncing."]],
    ],
    [
      "no runtime found at all",
      makeSnapshot({ daemon: { runtimes: { codex: false, claude: false, multiwork: false, errors: [] } } }),
      [["runtimes", "Neither the codex nor the claude CLI was found on this machine."]],
    ],
    [
      "multiwork alone is a runtime",
      makeSnapshot({ daemon: { runtimes: { codex: false, claude: false, multiwork: true, errors: [] } } }),
      [],
    ],
    ["unknown runtimes are no issue", makeSnapshot({ daemon: { runtimes: null } }), []],
  ])("%s", (_, snapshot, expected) => {
    expect(collectIssues(snapshot).map((issue) => [issue.key, issue.text])).toEqual(expected);
  });
});

describe("needsSetup", () => {
  const codexWithoutMcp = [
    { id: "codex", name: "Codex", installed: true, mcpInstalled: false, skillInstalled: true },
    { id: "claude", name: "Claude Code", installed: false, mcpInstalled: false, skillInstalled: false },
  ];
  const claudeMissing = [
    { id: "codex", name: "Codex", installed: true, mcpInstalled: true, skillInstalled: true },
    { id: "claude", name: "Claude Code", installed: false, mcpInstalled: false, skillInstalled: false },
  ];
  it.each<[string, DesktopSnapshot, boolean]>([
    ["a complete setup", makeSnapshot(), false],
    ["signed out without an account error", makeSnapshot(signedOut), true],
    ["signed out with an account error", makeSnapshot({ account: { user: null, error: "Sign in again." } }), false],
    ["the tool is not installed", makeSnapshot({ setup: { cli: { installed: false } } }), true],
    ["an installed agent lacks its MCP entry", makeSnapshot({ setup: { agents: codexWithoutMcp } }), true],
    ["an agent that is not installed is no lack", makeSnapshot({ setup: { agents: claudeMissing } }), false],
    ["workspaces known, none current", makeSnapshot({ workspace: { current: null } }), true],
    [
      "workspaces unavailable and none current",
      makeSnapshot({ workspace: { available: false, current: null } }),
      false,
    ],
  ])("%s", (_, snapshot, expected) => {
    expect(needsSetup(snapshot)).toBe(expected);
  });
});

describe("nextWizardMode", () => {
  it.each<[WizardMode, boolean, WizardMode]>([
    ["auto", true, "open"],
    ["auto", false, "auto"],
    ["open", true, "open"],
    ["open", false, "open"],
    ["closed", true, "closed"],
    ["closed", false, "auto"],
  ])("%s with setup needed %s becomes %s", (mode, needed, expected) => {
    expect(nextWizardMode(mode, needed)).toBe(expected);
  });
});

describe("mergeSnapshot", () => {
  const before = makeSnapshot({
    workspace: { memberships: [workspaceView("ws-1", "Design crew"), workspaceView("ws-2", "Ops")] },
  });
  const unavailable = makeSnapshot({
    workspace: { available: false, current: null, memberships: [], error: "Convex unreachable." },
    daemon: { detail: "new detail" },
  });

  it("keeps the held workspace list when the new one could not be fetched", () => {
    const merged = mergeSnapshot(before, unavailable);
    expect(merged.workspace.current).toEqual(before.workspace.current);
    expect(merged.workspace.memberships).toEqual(before.workspace.memberships);
    expect(merged.workspace.error).toBe("Convex unreachable.");
    expect(merged.workspace.available).toBe(false);
    expect(merged.daemon.detail).toBe("new detail");
  });

  it.each<[string, DesktopSnapshot | null, DesktopSnapshot]>([
    ["nothing held", null, unavailable],
    ["the list was fetched", before, makeSnapshot({ workspace: { current: null, memberships: [] } })],
    ["another user", before, { ...unavailable, account: { ...unavailable.account, user: { id: "user-2", email: "b@x", name: null } } }],
    ["signed out since", before, { ...unavailable, account: { ...unavailable.account, user: null } }],
    ["another selected workspace", before, { ...unavailable, workspace: { ...unavailable.workspace, selectedId: "ws-2" } }],
    ["no selected workspace any more", before, { ...unavailable, workspace: { ...unavailable.workspace, selectedId: null } }],
  ])("takes the new snapshot as it is with %s", (_, held, next) => {
    expect(mergeSnapshot(held, next)).toBe(next);
  });

  it("treats two signed-out snapshots as the same user", () => {
    const heldOut = makeSnapshot({ ...signedOut, workspace: { selectedId: null } });
    const nextOut = makeSnapshot({ ...signedOut, workspace: { selectedId: null, available: false, current: null, memberships: [] } });
    expect(mergeSnapshot(heldOut, nextOut).workspace.memberships).toEqual(heldOut.workspace.memberships);
  });
});
