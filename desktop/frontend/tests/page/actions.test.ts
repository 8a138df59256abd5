// User actions: one at a time, their error slots and the refresh that follows them.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeSnapshot, workspaceView } from "../../src/testing/fixtures";
import { dueTimers, openPage, startHarness, type Harness } from "./harness";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);
const current = workspaceView("ws-1", "Design crew");
const other = workspaceView("ws-2", "Ops");
const snapshot = makeSnapshot({
  workspace: { memberships: [current, other] },
  update: { ready: "0.15.0" },
  agentsCursor: "page-2",
});

async function open() {
  const opened = await openPage(harness, {
    clockAt: T0,
    // The current workspace is a team the user administers, so the Workspace tab loads its member lists too.
    responses: { desktop_snapshot: { result: snapshot }, workspace_members: { result: { team: [], workspace: [] } } },
  });
  await expect.poll(() => opened.page.locator(".status").textContent()).toBe("Synced");
  return opened;
}

describe("actions", () => {
  it("refuses a second action while one runs, without a call or an error", async () => {
    const { page, mock, close } = await open();
    await mock.set("select_workspace", { hold: true });
    await page.click("#tab-workspace");
    await page.getByRole("button", { name: "Select" }).click();
    await expect.poll(() => mock.held()).toEqual(["select_workspace"]);
    expect((await mock.calls("select_workspace"))[0].args).toEqual({ workspaceId: "ws-2" });
    expect(await page.getByRole("button", { name: "Select" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "refresh workspaces" }).isDisabled()).toBe(true);

    await page.getByRole("button", { name: "Restart to update" }).click();
    expect(await mock.calls("apply_update")).toEqual([]);
    expect(await page.locator(".error").count()).toBe(0);
    expect(await page.locator(".update-banner button").textContent()).toBe("Restart to update");

    const before = (await mock.calls("desktop_snapshot")).length;
    await mock.settle("select_workspace", { result: null });
    await expect.poll(() => page.getByRole("button", { name: "Select" }).isEnabled()).toBe(true);
    const calls = await mock.calls("desktop_snapshot");
    expect(calls.length).toBe(before + 1);
    expect(calls.at(-1)?.args).toEqual({ agentCursor: null });
    await close();
  });

  it("puts a failure in the action's slot, refreshes nothing and frees the button", async () => {
    const { page, mock, close } = await open();
    await mock.set("select_workspace", {
      error: { operation: "select_workspace", message: 'Workspace id "a b" is not valid.', retryable: false },
    });
    await page.click("#tab-workspace");
    const before = (await mock.calls("desktop_snapshot")).length;
    await page.getByRole("button", { name: "Select" }).click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe('Workspace id "a b" is not valid.');
    expect(await page.getByRole("button", { name: "Select" }).isEnabled()).toBe(true);
    expect((await mock.calls("desktop_snapshot")).length).toBe(before);

    // The next action of the slot clears the old message when it starts.
    await mock.set("refresh_memberships", { hold: true });
    await page.getByRole("button", { name: "refresh workspaces" }).click();
    await expect.poll(() => page.getByRole("alert").count()).toBe(0);
    await close();
  });

  it("refreshes with the first agent page after a workspace action and the current one otherwise", async () => {
    const { page, mock, close } = await open();
    await page.click("#tab-agents");
    await page.getByRole("button", { name: "Next page" }).click();
    await expect
      .poll(async () => (await dueTimers(page), (await mock.calls("desktop_snapshot")).at(-1)?.args))
      .toEqual({ agentCursor: "page-2" });

    await page.getByRole("button", { name: "Restart to update" }).click();
    await expect.poll(async () => (await mock.calls("apply_update")).length).toBe(1);
    await expect.poll(async () => (await mock.calls("desktop_snapshot")).length).toBe(3);
    expect((await mock.calls("desktop_snapshot")).at(-1)?.args).toEqual({ agentCursor: "page-2" });

    await page.click("#tab-workspace");
    await page.getByRole("button", { name: "refresh workspaces" }).click();
    await expect.poll(async () => (await mock.calls("refresh_memberships")).length).toBe(1);
    await expect.poll(async () => (await mock.calls("desktop_snapshot")).length).toBe(4);
    expect((await mock.calls("desktop_snapshot")).at(-1)?.args).toEqual({ agentCursor: null });
    await page.click("#tab-agents");
    expect(await page.getByRole("button", { name: "First page" }).count()).toBe(0);
    await close();
  });

  it("shows a failed update in the status line until the next good snapshot", async () => {
    const { page, mock, close } = await open();
    await mock.set("apply_update", { hold: true });
    await page.getByRole("button", { name: "Restart to update" }).click();
    await expect.poll(() => page.locator(".update-banner button").textContent()).toBe("Restarting…");
    expect(await page.locator(".update-banner button").isDisabled()).toBe(true);
    await mock.settle("apply_update", {
      error: { operation: "apply_update", message: "Installing the downloaded update failed.", retryable: false },
    });
    await expect.poll(() => page.locator(".status").textContent()).toBe("Desktop service unreachable");
    expect(await page.locator(".status-detail").textContent()).toBe("Installing the downloaded update failed.");
    expect(await page.locator(".update-banner button").textContent()).toBe("Restart to update");
    await page.clock.runFor(3000);
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    await close();
  });

  it("creates a workspace in the current team with the trimmed name", async () => {
    const { page, mock, close } = await open();
    await mock.set("create_workspace", { hold: true });
    await page.click("#tab-workspace");
    const field = page.getByRole("textbox", { name: "New workspace name" });
    const submit = page.getByRole("button", { name: "Create workspace" });
    expect(await field.getAttribute("maxlength")).toBe("80");
    expect(await submit.isDisabled()).toBe(true);
    await field.fill("   ");
    expect(await submit.isDisabled()).toBe(true);
    await field.fill("  Research  ");
    await submit.click();
    await expect.poll(() => page.locator(".create-workspace button").textContent()).toBe("Creating…");
    expect((await mock.calls("create_workspace"))[0].args).toEqual({ teamId: "team-1", name: "Research" });
    await mock.settle("create_workspace", { result: null });
    await expect.poll(() => field.inputValue()).toBe("");

    // A failed creation keeps what was typed.
    await mock.set("create_workspace", { error: "invalid args `teamId` for command `create_workspace`" });
    await field.fill("Second");
    await page.getByRole("button", { name: "Create workspace" }).click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe(
      "invalid args `teamId` for command `create_workspace`",
    );
    expect(await field.inputValue()).toBe("Second");
    await close();
  });

  it("offers no create form outside a team the user administers", async () => {
    const personal = workspaceView("ws-1", "Mine", { teamId: null });
    const { page, close } = await openPage(harness, {
      responses: { desktop_snapshot: { result: makeSnapshot({ workspace: { current: personal, memberships: [personal] } }) } },
    });
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    await page.click("#tab-workspace");
    expect(await page.locator(".create-workspace").count()).toBe(0);
    expect(await page.getByRole("button", { name: "Select" }).count()).toBe(0);
    expect(await page.locator(".workspace-choices .note").textContent()).toBe(
      "Joining a team? Accept its invitation and ask an admin to add you to a workspace, then refresh workspaces.",
    );
    await close();
  });

  it("renders outside text as text", async () => {
    const hostile = workspaceView("ws-2", "<img src=x onerror=alert(1)>");
    const { page, close } = await openPage(harness, {
      responses: {
        desktop_snapshot: {
          result: makeSnapshot({ workspace: { memberships: [current, hostile] }, daemon: { errors: ["<b>bold</b>"] } }),
        },
      },
    });
    await expect.poll(() => page.locator(".status").textContent()).toBe("1 issue");
    await page.click("#tab-workspace");
    expect(await page.locator(".workspace-choices .grow").textContent()).toBe("<img src=x onerror=alert(1)>");
    expect(await page.locator(".workspace-choices img").count()).toBe(0);
    await page.click("#tab-setup");
    expect(await page.locator(".issues .grow").textContent()).toBe("<b>bold</b>");
    await close();
  });
});
