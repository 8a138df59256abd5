// The setup wizard: its step states, its actions and the sign-in flow of its first step.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeSnapshot } from "../../src/testing/fixtures";
import { openState, T0 } from "../screens/states";
import { deviceSignIn, signedOut, states } from "../screens/wizard.states";
import { openPage, startHarness, type Harness, type OpenPage } from "./harness";
import { checkEachState, type StateChecks } from "./stateChecks";

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

// Each step as "state marker title | summary | rerun", and whether its action area shows.
const steps = (page: Page) =>
  page.locator(".wizard-step").evaluateAll((items) =>
    items.map((item) => {
      const text = (selector: string) => item.querySelector(selector)?.textContent ?? "";
      const summary = item.querySelector(".wizard-summary");
      const rerun = item.querySelector(".wizard-title-row button");
      return [
        `${(item as HTMLElement).dataset.state} ${text(".wizard-marker")} ${text(".wizard-title")}`,
        summary?.textContent === summary?.getAttribute("title") ? summary?.textContent : "summary and title differ",
        rerun?.textContent ?? null,
        item.querySelector(".wizard-action") !== null,
      ];
    }),
  );

const lines = (page: Page, selector: string) => page.locator(selector).allTextContents();
const foot = (page: Page) => page.locator(".wizard-foot button").evaluate((b) => `${b.className}: ${b.textContent}`);

const checks: StateChecks = {
  "wizard-signed-out": async ({ page }) => {
    expect(await steps(page)).toEqual([
      ["current ○ Sign in", "opens your browser", null, true],
      ["done ✓ Install the CLI", "/home/ada/.local/bin/zantrove", "Reinstall", false],
      ["done ✓ Connect your agents", "Codex: connected · Claude Code: connected", "Reconfigure", false],
      ["todo ○ Create or join a workspace", "none yet", null, false],
    ]);
    expect(await lines(page, ".wizard-action button")).toEqual(["Sign in"]);
    expect(await page.locator(".wizard-action button").getAttribute("class")).toBe("action-button");
    expect(await foot(page)).toBe("link: Skip for now");
  },
  "wizard-sign-in-code": async ({ page, mock }) => {
    expect(await lines(page, ".wizard-action .code")).toEqual(["WDJB-MJHT"]);
    expect(await lines(page, ".wizard-action .box button")).toEqual(["Open browser", "Cancel"]);
    expect(await lines(page, ".wizard-action .note")).toEqual([
      "Confirm this code in the browser window that just opened. Waiting for WorkOS…",
    ]);
    expect((await mock.calls("open_url")).map((c) => c.args)).toEqual([{ url: deviceSignIn.verificationUriComplete }]);
  },
  "wizard-sign-in-denied": async ({ page }) => {
    expect(await lines(page, ".wizard-step .error")).toEqual(["Sign-in was denied in the browser."]);
    expect(await lines(page, ".wizard-action button")).toEqual(["Sign in"]);
  },
  "wizard-install-cli": async ({ page }) => {
    expect((await steps(page)).map((s) => s.slice(0, 2))).toEqual([
      ["done ✓ Sign in", "Ada"],
      ["current ○ Install the CLI", "bundled with this app"],
      ["done ✓ Connect your agents", "Codex: connected · Claude Code: connected"],
      ["todo ○ Create or join a workspace", "none yet"],
    ]);
    expect(await lines(page, ".wizard-action button")).toEqual(["Install CLI"]);
    expect(await lines(page, ".wizard-step .error")).toEqual(["The bundled CLI could not be read."]);
  },
  "wizard-shadowed-cli": async ({ page }) => {
    const [, tool, agents, workspace] = await steps(page);
    expect(tool).toEqual(["done ✓ Install the CLI", "/home/ada/.local/bin/zantrove", "Reinstall", false]);
    expect(agents).toEqual(["current ○ Connect your agents", "Codex: connected · Claude Code: detected", null, true]);
    expect(workspace).toEqual(["done ✓ Create or join a workspace", "Design crew · 3 members", null, false]);
    expect(await lines(page, ".wizard-step .note.alert")).toEqual(["/usr/local/bin/zantrove resolves first on your PATH."]);
    expect(await lines(page, ".wizard-action .check-copy")).toEqual([
      "Answer pings read-onlyresponse branches cannot edit files",
      "Allow network in responsesresponse branches may reach the internet",
    ]);
    expect(await lines(page, ".wizard-action > button")).toEqual(["Connect agents"]);
  },
  "wizard-no-agents": async ({ page }) => {
    const [, , agents, workspace] = await steps(page);
    expect(agents).toEqual(["done ✓ Connect your agents", "no Codex or Claude Code CLI detected", null, false]);
    expect(workspace).toEqual(["current ○ Create or join a workspace", "none yet", null, true]);
    expect(await lines(page, ".wizard-action .workspace-choices .row")).toEqual(["Design crewSelect", "OpsSelect"]);
    expect(await page.locator(".wizard .create-workspace").count()).toBe(0);
    expect(await foot(page)).toBe("link: Skip for now");
  },
  "wizard-all-done": async ({ page }) => {
    expect((await steps(page)).map((s) => s[0])).toEqual([
      "done ✓ Sign in",
      "done ✓ Install the CLI",
      "done ✓ Connect your agents",
      "done ✓ Create or join a workspace",
    ]);
    expect((await steps(page))[3][1]).toBe("Ops · 1 member");
    expect(await foot(page)).toBe("action-button: Open dashboard");
    await page.getByRole("button", { name: "Open dashboard" }).click();
    expect(await page.getByRole("tab").count()).toBe(4);
  },
};

describe("wizard states", () => {
  checkEachState(() => harness, states, checks);
});

const T = T0;
const poll = (result: unknown) => ({ result });

async function signIn(responses: Record<string, unknown> = {}) {
  const open = await openPage(harness, {
    clockAt: T,
    responses: {
      desktop_snapshot: { result: signedOut },
      sign_in_start: { result: deviceSignIn },
      open_url: { result: null },
      sign_in_poll: { hold: true },
      ...(responses as Record<string, never>),
    },
  });
  await open.page.getByRole("button", { name: "Sign in" }).click();
  await open.page.locator(".wizard .code").waitFor();
  return open;
}

const pollTimes = async (open: OpenPage) => (await open.mock.calls("sign_in_poll")).map((c) => c.at - T);

describe("sign-in in the wizard", () => {
  it("polls after the interval, slows down, and refreshes at once when complete", async () => {
    const open = await signIn({ sign_in_start: { result: { ...deviceSignIn, interval: 4 } }, sign_in_poll: poll("slowdown") });
    const { page, mock } = open;
    await page.clock.runFor(4000);
    await expect.poll(() => pollTimes(open)).toEqual([4000]);
    await page.clock.runFor(8999);
    expect(await pollTimes(open)).toEqual([4000]);
    await mock.set("desktop_snapshot", { result: makeSnapshot() });
    await mock.set("sign_in_poll", poll("complete"));
    await page.clock.runFor(1);
    await expect.poll(async () => (await steps(page))[0]).toEqual(["done ✓ Sign in", "Ada", null, false]);
    expect(await pollTimes(open)).toEqual([4000, 13_000]);
    expect((await mock.calls("desktop_snapshot")).at(-1)?.at).toBe(T + 13_000);
    await page.clock.runFor(60_000);
    expect(await pollTimes(open)).toEqual([4000, 13_000]);
    await open.close();
  });

  it("drops the answer of a poll that was in flight when Cancel was clicked", async () => {
    const open = await signIn();
    const { page, mock } = open;
    await page.clock.runFor(5000);
    await expect.poll(() => mock.held()).toEqual(["sign_in_poll"]);
    await page.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => lines(page, ".wizard-action button")).toEqual(["Sign in"]);
    expect((await mock.calls("sign_in_cancel")).length).toBe(1);
    await mock.settle("sign_in_poll", poll("denied"));
    await page.clock.runFor(60_000);
    expect(await page.locator(".wizard .error").count()).toBe(0);
    expect(await pollTimes(open)).toEqual([5000]);
    await open.close();
  });

  it("keeps the code and polling when the browser cannot be opened, and opens it again on request", async () => {
    const open = await signIn({
      open_url: { error: { operation: "open_url", message: "The address could not be opened.", retryable: false } },
      sign_in_poll: poll("pending"),
    });
    const { page, mock } = open;
    await expect.poll(() => lines(page, ".wizard .error")).toEqual(["The address could not be opened."]);
    await page.clock.runFor(5000);
    await expect.poll(() => pollTimes(open)).toEqual([5000]);
    expect(await lines(page, ".wizard .code")).toEqual(["WDJB-MJHT"]);
    // A poll does not clear the message; the next account action does.
    await mock.set("open_url", { result: null });
    await page.getByRole("button", { name: "Open browser" }).click();
    await expect.poll(() => page.locator(".wizard .error").count()).toBe(0);
    expect((await mock.calls("open_url")).map((c) => c.args)).toEqual([
      { url: deviceSignIn.verificationUriComplete },
      { url: deviceSignIn.verificationUri },
    ]);
    await open.close();
  });

  it("refuses Cancel while the start waits for the browser", async () => {
    const open = await signIn({ open_url: { hold: true } });
    const { page, mock } = open;
    expect(await page.getByRole("button", { name: "Open browser" }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Cancel" }).click();
    expect(await mock.calls("sign_in_cancel")).toEqual([]);
    await mock.settle("open_url", { result: null });
    await expect.poll(() => page.getByRole("button", { name: "Open browser" }).isEnabled()).toBe(true);
    await page.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(async () => (await mock.calls("sign_in_cancel")).length).toBe(1);
    await open.close();
  });

  it("ends with the failure's message, and a refresh, when a poll fails for good", async () => {
    const open = await signIn({
      sign_in_poll: { error: { operation: "sign_in_poll", message: "No sign-in is in progress.", retryable: false } },
    });
    const { page, mock } = open;
    await page.clock.runFor(5000);
    await expect.poll(() => lines(page, ".wizard .error")).toEqual(["No sign-in is in progress."]);
    expect(await lines(page, ".wizard-action button")).toEqual(["Sign in"]);
    // Between the polling timer's refreshes at 3000 and 6000 ms.
    expect((await mock.calls("desktop_snapshot")).at(-1)?.at).toBe(T + 5000);
    await open.close();
  });

  it("shows Contacting WorkOS… while the start runs and a start failure in the step", async () => {
    const open = await openPage(harness, {
      responses: { desktop_snapshot: { result: signedOut }, sign_in_start: { hold: true } },
    });
    const { page, mock } = open;
    await page.getByRole("button", { name: "Sign in" }).click();
    const button = page.locator(".wizard-action button");
    await expect.poll(() => button.textContent()).toBe("Contacting WorkOS…");
    expect(await button.isDisabled()).toBe(true);
    await mock.settle("sign_in_start", {
      error: { operation: "sign_in_start", message: "WorkOS refused the device request.", retryable: false },
    });
    await expect.poll(() => lines(page, ".wizard .error")).toEqual(["WorkOS refused the device request."]);
    expect(await button.textContent()).toBe("Sign in");
    expect(await mock.calls("open_url")).toEqual([]);
    await open.close();
  });

  it("does nothing on Sign in while another action runs", async () => {
    const open = await openPage(harness, {
      responses: { desktop_snapshot: { result: signedOut }, restart_daemon: { hold: true } },
    });
    const { page, mock } = open;
    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.click("#tab-setup");
    await page.locator(".diagnostics summary").click();
    await page.getByRole("button", { name: "Restart daemon" }).click();
    await expect.poll(() => mock.held()).toEqual(["restart_daemon"]);
    await page.getByRole("button", { name: "Restart setup" }).click();
    await page.getByRole("button", { name: "Sign in" }).click();
    expect(await mock.calls("sign_in_start")).toEqual([]);
    expect(await page.locator(".wizard .error").count()).toBe(0);
    await open.close();
  });
});

describe("wizard actions", () => {
  it("connects the agents with the form's choices, including those made in the Setup tab", async () => {
    const missingMcp = makeSnapshot({
      policy: { readOnly: false, networkAccess: false },
      setup: {
        complete: false,
        agents: [{ id: "claude", name: "Claude Code", installed: true, mcpInstalled: false, skillInstalled: true }],
      },
    });
    const open = await openPage(harness, {
      responses: { desktop_snapshot: { result: missingMcp }, install_integrations: { hold: true } },
    });
    const { page, mock } = open;
    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.click("#tab-setup");
    await page.getByRole("checkbox", { name: /^MCP server entry/ }).uncheck();
    await page.getByRole("button", { name: "Restart setup" }).click();
    expect(await page.getByRole("checkbox", { name: /^Answer pings read-only/ }).isChecked()).toBe(false);
    await page.getByRole("checkbox", { name: /^Allow network in responses/ }).check();
    await page.getByRole("button", { name: "Connect agents" }).click();
    await expect.poll(() => lines(page, ".wizard-action > button")).toEqual(["Configuring…"]);
    expect(await page.locator(".wizard-action > button").isDisabled()).toBe(true);
    expect((await mock.calls("install_integrations"))[0].args).toEqual({
      request: { integrations: { installMcp: false, installSkills: true }, policy: { readOnly: false, networkAccess: true } },
    });
    await mock.settle("install_integrations", { result: null });
    await expect.poll(() => lines(page, ".wizard-action > button")).toEqual(["Connect agents"]);
    expect((await steps(page))[2][0]).toBe("current ○ Connect your agents");
    await open.close();
  });

  it("shows a failed install under the tool step instead of the status error, and reinstalls", async () => {
    const open = await openPage(harness, {
      responses: {
        desktop_snapshot: { result: makeSnapshot({ setup: { cli: { installed: false, error: "Status unknown." } } }) },
        install_cli: { error: { operation: "install_cli", message: "Bundled CLI read task failed.", retryable: false } },
      },
    });
    const { page, mock } = open;
    await expect.poll(() => lines(page, ".wizard-step .error")).toEqual(["Status unknown."]);
    await page.getByRole("button", { name: "Install CLI" }).click();
    await expect.poll(() => lines(page, ".wizard-step .error")).toEqual(["Bundled CLI read task failed."]);

    await mock.set("install_cli", { hold: true });
    await page.getByRole("button", { name: "Install CLI" }).click();
    await expect.poll(() => lines(page, ".wizard-action > button")).toEqual(["Installing…"]);
    expect(await page.locator(".wizard-action > button").isDisabled()).toBe(true);
    await mock.set("desktop_snapshot", { result: makeSnapshot({ setup: { complete: false } }) });
    await mock.settle("install_cli", { result: { path: "/home/ada/.local/bin/zantrove" } });
    await expect.poll(async () => (await steps(page))[1][2]).toBe("Reinstall");
    await page.getByRole("button", { name: "Reinstall" }).click();
    await expect.poll(async () => (await steps(page))[1][2]).toBe("Installing…");
    expect(await page.getByRole("button", { name: "Installing…" }).isDisabled()).toBe(true);
    await open.close();
  });

  it("selects a workspace from the last step", async () => {
    const state = states.find((s) => s.name === "wizard-no-agents")!;
    const open = await openState(harness, state);
    const { page, mock } = open;
    await mock.set("select_workspace", { hold: true });
    await page.getByRole("button", { name: "Select" }).last().click();
    await expect.poll(() => mock.held()).toEqual(["select_workspace"]);
    expect((await mock.calls("select_workspace"))[0].args).toEqual({ workspaceId: "ws-2" });
    expect(await page.getByRole("button", { name: "refresh workspaces" }).isDisabled()).toBe(true);
    await open.close();
  });
});
