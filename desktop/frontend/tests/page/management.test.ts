// Team management: loaded only for team admins, the workspace's member check boxes, and WorkOS's widget
// against a stand-in for the WorkOS API.
import type { Page, Request, Route } from "playwright-core";
import { describe, expect, it } from "vitest";
import { commandFailure } from "../../src/testing/fixtures";
import { crew, lab, members, ops, personal, signedIn } from "../../src/testing/workspaceFixtures";
import type { DesktopSnapshot, WorkspaceView } from "../../src/types";
import { DESKTOP_POLICY, harnessPerFile, openPage, type OpenPage, type PageOptions } from "./harness";

const harness = harnessPerFile(DESKTOP_POLICY);

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);
const at = (current: WorkspaceView) => signedIn(current);

const managementChunk = (url: string) => /\/assets\/workspace-management-[\w-]{8}\.(js|css)$/.test(url);

// Moves to the snapshot through the tab's own "refresh workspaces", which refreshes once it is done.
async function refreshTo({ page, mock }: OpenPage, snapshot: DesktopSnapshot) {
  await mock.set("desktop_snapshot", { result: snapshot });
  const before = (await mock.calls("desktop_snapshot")).length;
  await page.getByRole("button", { name: "refresh workspaces" }).click();
  await expect.poll(async () => (await mock.calls("desktop_snapshot")).length).toBe(before + 1);
}

async function openWorkspaceTab(snapshot: DesktopSnapshot, options: PageOptions = {}): Promise<OpenPage> {
  const opened = await openPage(harness(), {
    ...options,
    responses: { desktop_snapshot: { result: snapshot }, workspace_members: { result: members }, ...options.responses },
  });
  await expect.poll(() => opened.page.locator(".status").textContent()).toBe("Synced");
  await opened.page.click("#tab-workspace");
  return opened;
}

describe("loading", () => {
  it("fetches the module only once a team admin's workspace shows, and only once", async () => {
    const requested: string[] = [];
    const opened = await openPage(harness(), {
      clockAt: T0,
      responses: { desktop_snapshot: { result: at(personal) }, workspace_members: { result: members } },
      before: async (page) => page.on("request", (request: Request) => requested.push(request.url())),
    });
    const { page, mock } = opened;
    const show = async (snapshot: DesktopSnapshot) => {
      await mock.set("desktop_snapshot", { result: snapshot });
      const before = (await mock.calls("desktop_snapshot")).length;
      await page.clock.runFor(3000);
      await expect.poll(async () => (await mock.calls("desktop_snapshot")).length).toBe(before + 1);
    };
    await expect.poll(() => page.locator(".status").textContent()).toBe("Synced");
    await page.click("#tab-workspace");
    await show(at(ops));
    await page.click("#tab-live");
    await show(at(crew));
    expect(requested.filter(managementChunk)).toEqual([]);
    expect(await mock.calls("workspace_members")).toEqual([]);

    // The paused clock holds back the reveal of the suspended module until its time has come.
    const drawn = async () => (await page.clock.runFor(500), await page.locator(".workspace-members").count());
    await page.click("#tab-workspace");
    await expect.poll(drawn).toBe(1);
    expect(requested.filter(managementChunk).map((url) => url.split(".").at(-1)).sort()).toEqual(["css", "js"]);
    await page.click("#tab-live");
    await page.click("#tab-workspace");
    await expect.poll(drawn).toBe(1);
    expect(requested.filter(managementChunk)).toHaveLength(2);
    await opened.close();
  });

  it("stands in a loading line, and shows a failed download with a retry that cannot succeed", async () => {
    let release = () => {};
    const gate = new Promise<void>((done) => (release = done));
    let attempts = 0;
    const opened = await openWorkspaceTab(at(crew), {
      before: (page) =>
        page.route(/\/assets\/workspace-management-[\w-]{8}\.js$/, async (route: Route) => {
          attempts += 1;
          await gate;
          await route.abort();
        }),
    });
    const { page, mock } = opened;
    await expect.poll(() => page.locator(".team-management").textContent()).toBe("Loading WorkOS management…");
    release();
    const alert = page.locator(".team-management [role=alert]");
    await expect.poll(() => alert.textContent()).toMatch(/^WorkOS organization management is unavailable: .*workspace-management-[\w-]{8}\.js/);
    const first = await alert.textContent();
    await page.getByRole("button", { name: "Retry management" }).click();
    await expect.poll(() => alert.textContent()).toBe(first);
    expect(attempts).toBe(1);
    expect(await page.locator(".team-management").count()).toBe(1);

    // The rest of the tab goes on working.
    await page.getByRole("button", { name: "refresh workspaces" }).click();
    await expect.poll(async () => (await mock.calls("refresh_memberships")).length).toBe(1);
    const logged = (await mock.calls("client_log")).map((c) => (c.args as { record: { level: number; msg: string } }).record);
    expect(logged).toContainEqual(expect.objectContaining({ level: 1, msg: "Caught render error." }));
    await opened.close();
  });
});

describe("workspace members", () => {
  const boxes = (page: Page) => page.locator(".workspace-members .member-option");
  const ticked = (page: Page) =>
    boxes(page).evaluateAll((labels) => labels.map((l) => [l.textContent, (l.querySelector("input") as HTMLInputElement).checked]));

  it("ticks exactly the workspace's members and sends the selection in its order", async () => {
    const opened = await openWorkspaceTab(at(crew), { responses: { workspace_members: { hold: true } } });
    const { page, mock } = opened;
    const save = page.getByRole("button", { name: "Save workspace members" });
    await expect.poll(() => mock.held()).toEqual(["workspace_members"]);
    expect(await page.locator(".workspace-members p").first().textContent()).toBe("Members of this workspace");
    expect(await save.isDisabled()).toBe(true);
    await mock.settle("workspace_members", { result: members });
    await expect.poll(() => ticked(page)).toEqual([
      ["Ada", true],
      ["bob@example.com", false],
      ["Cy", false],
    ]);
    expect((await mock.calls("workspace_members")).map((c) => c.args)).toEqual([{ workspaceId: "ws-a" }]);

    // Unchanged, then Ada cleared, Bob ticked and Ada ticked again: she moves to the end; Dee stays.
    await save.click();
    await page.getByRole("checkbox", { name: "Ada" }).uncheck();
    await page.getByRole("checkbox", { name: "bob@example.com" }).check();
    await page.getByRole("checkbox", { name: "Ada" }).check();
    await mock.set("set_workspace_members", { hold: true });
    await save.click();
    await expect.poll(() => page.locator(".workspace-members button").textContent()).toBe("Saving…");
    expect(await page.locator(".workspace-members button").isDisabled()).toBe(true);
    await mock.settle("set_workspace_members", commandFailure("set_workspace_members", "Convex workspace update failed."));
    const error = page.locator(".workspace-members [role=alert]");
    await expect.poll(() => error.textContent()).toBe("Could not save workspace members: Convex workspace update failed.");
    expect(await ticked(page)).toEqual([
      ["Ada", true],
      ["bob@example.com", true],
      ["Cy", false],
    ]);
    await mock.set("set_workspace_members", { result: null });
    await save.click();
    await expect.poll(() => error.count()).toBe(0);

    expect((await mock.calls("set_workspace_members")).map((c) => c.args)).toEqual([
      { workspaceId: "ws-a", userIds: ["u4", "u1"] },
      { workspaceId: "ws-a", userIds: ["u4", "u2", "u1"] },
      { workspaceId: "ws-a", userIds: ["u4", "u2", "u1"] },
    ]);
    // A save neither refreshes the snapshot nor takes the page's action slot.
    expect(await page.getByRole("button", { name: "refresh workspaces" }).isEnabled()).toBe(true);
    await opened.close();
  });

  it("shows a failed load without boxes and with the save button disabled", async () => {
    const opened = await openWorkspaceTab(at(crew), {
      responses: { workspace_members: commandFailure("workspace_members", "Convex member list request failed.") },
    });
    const { page, mock } = opened;
    const text = "Could not load workspace members: Convex member list request failed.";
    await expect.poll(() => page.locator(".workspace-members [role=alert]").textContent()).toBe(text);
    expect(await boxes(page).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Save workspace members" }).isDisabled()).toBe(true);
    await expect
      .poll(async () => (await mock.calls("client_log")).map((c) => (c.args as any).record.error.message))
      .toContain(text);
    await opened.close();
  });
});

// A widget token as WorkOS issues them: the widget reads its claims, the page never looks inside.
const claims = { permissions: ["widgets:users-table:manage"], exp: Math.floor(Date.now() / 1000) + 3600 };
const token = `e30.${Buffer.from(JSON.stringify(claims)).toString("base64")}.c2ln`;

// A stand-in for the WorkOS API that the widget calls from the page.
class WorkosDouble {
  readonly requests: { method: string; path: string; authorization: string | undefined }[] = [];
  members: "answer" | "hang" | "fail" = "answer";

  async install(page: Page) {
    await page.route("https://api.workos.com/**", (route) => this.answer(route, new URL(route.request().url()).pathname));
  }

  private async answer(route: Route, path: string) {
    const request = route.request();
    const cors = {
      "access-control-allow-origin": "*",
      "access-control-allow-headers": "authorization, content-type, workos-widgets-version, workos-widgets-type",
      "access-control-allow-methods": "GET, POST, PUT, PATCH, DELETE",
    };
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    this.requests.push({ method: request.method(), path, authorization: (await request.allHeaders()).authorization });
    const json = (status: number, body: unknown) =>
      route.fulfill({ status, headers: { ...cors, "content-type": "application/json" }, body: JSON.stringify(body) });
    const roles = [
      { name: "Admin", slug: "admin", default: false },
      { name: "Member", slug: "member", default: true },
    ];
    if (path === "/_widgets/UserManagement/roles") return json(200, roles);
    if (path === "/_widgets/UserManagement/roles-and-config") return json(200, { roles, multipleRolesEnabled: false });
    if (path === "/_widgets/UserManagement/members") {
      if (this.members === "hang") return;
      if (this.members === "fail") return json(500, { message: "WorkOS is down." });
      return json(200, {
        data: [
          {
            id: "user_01",
            email: "grace@example.com",
            emailVerified: true,
            profilePictureUrl: null,
            firstName: "Grace",
            lastName: "Hopper",
            createdAt: "2026-01-01T00:00:00.000Z",
            lastActivityAt: null,
            status: "Active",
            actions: ["edit-role", "revoke-membership"],
            roles: [{ name: "Member", slug: "member" }],
          },
        ],
        list_metadata: { before: null, after: null },
      });
    }
    return json(404, { message: "Not found." });
  }
}

// Script APIs that Chromium 102, the desktop's web view, does not have: the widget must run without them.
function withoutNewerApis() {
  const drop = (owner: object, names: string[]) => names.forEach((name) => delete (owner as Record<string, unknown>)[name]);
  drop(Array.prototype, ["toSorted", "toReversed", "toSpliced", "with", "findLast", "findLastIndex"]);
  drop(Array, ["fromAsync"]);
  drop(Object, ["groupBy"]);
  drop(Map, ["groupBy"]);
  drop(Promise, ["withResolvers"]);
  drop(String.prototype, ["isWellFormed", "toWellFormed"]);
  drop(AbortSignal, ["timeout", "any"]);
  drop(Set.prototype, ["union", "intersection", "difference", "symmetricDifference", "isSubsetOf", "isSupersetOf"]);
}

async function openWidgetPage(workos: WorkosDouble, snapshot: DesktopSnapshot, options: PageOptions = {}) {
  return openWorkspaceTab(snapshot, {
    ...options,
    responses: { management_token: { result: token }, ...options.responses },
    before: async (page) => {
      await page.addInitScript(withoutNewerApis);
      await workos.install(page);
      await options.before?.(page);
    },
  });
}

describe("WorkOS widget", () => {
  const toggle = (page: Page) => page.locator(".team-management > .note button");
  const widgetMember = (page: Page) => page.locator(".management-panel").getByText("grace@example.com");

  it("opens with a token for the workspace and keeps what it fetched across close and reopen", async () => {
    const workos = new WorkosDouble();
    const opened = await openWidgetPage(workos, at(crew));
    const { page, mock, pageErrors } = opened;
    expect(await toggle(page).textContent()).toBe("Manage team invitations and roles");
    expect(await mock.calls("management_token")).toEqual([]);
    await toggle(page).click();
    expect(await toggle(page).textContent()).toBe("Close management");
    await expect.poll(() => widgetMember(page).count()).toBe(1);
    expect((await mock.calls("management_token"))[0].args).toEqual({ workspaceId: "ws-a" });
    // The widget starts its queries before it has a token; every request that carries one carries ours.
    const authorized = workos.requests.filter((r) => r.authorization !== undefined);
    expect(authorized.map((r) => r.path)).toContain("/_widgets/UserManagement/members");
    expect(new Set(authorized.map((r) => r.authorization))).toEqual(new Set([`Bearer ${token}`]));

    await toggle(page).click();
    expect(await page.locator(".management-panel").count()).toBe(0);
    workos.members = "hang";
    await toggle(page).click();
    expect(await widgetMember(page).count()).toBe(1);
    expect(pageErrors).toEqual([]);
    expect(await page.locator(".team-management [role=alert]").count()).toBe(0);
    await opened.close();
  });

  it("is drawn anew, closed, with fresh member lists when the workspace changes", async () => {
    const workos = new WorkosDouble();
    const opened = await openWidgetPage(workos, at(crew));
    const { page, mock } = opened;
    await toggle(page).click();
    await expect.poll(() => widgetMember(page).count()).toBe(1);

    workos.members = "hang";
    await refreshTo(opened, at(lab));
    await expect.poll(() => toggle(page).textContent()).toBe("Manage team invitations and roles");
    await refreshTo(opened, at(crew));
    await toggle(page).click();
    // A new module starts with a new request cache: nothing fetched before shows.
    await expect.poll(async () => (await mock.calls("management_token")).length).toBe(2);
    expect(await widgetMember(page).count()).toBe(0);
    expect((await mock.calls("workspace_members")).map((c) => c.args)).toEqual([
      { workspaceId: "ws-a" },
      { workspaceId: "ws-b" },
      { workspaceId: "ws-a" },
    ]);
    await opened.close();
  });

  it("shows a failed token request and then the widget's failed request, until a token is had", async () => {
    const workos = new WorkosDouble();
    const opened = await openWidgetPage(workos, at(crew), {
      responses: { management_token: commandFailure("management_token", "WorkOS organization management token failed.") },
      before: (page) => page.clock.install(),
    });
    const { page, mock } = opened;
    const error = page.locator(".team-management > [role=alert]");
    await toggle(page).click();
    await expect.poll(() => error.textContent()).toBe(
      "Could not open WorkOS organization management: WorkOS organization management token failed.",
    );
    // The widget's token query gives up after its retries, and the request cache reports it.
    await expect
      .poll(async () => (await page.clock.fastForward(5000), await error.textContent()))
      .toBe("WorkOS organization management failed: WorkOS organization management token failed.");

    // A token clears the text; the widget's failed query sets it again.
    await mock.set("management_token", { result: token });
    workos.members = "fail";
    await toggle(page).click();
    await toggle(page).click();
    const shown = async () => (await error.allTextContents()).join("");
    await expect.poll(shown).toBe("");
    await expect
      .poll(async () => (await page.clock.fastForward(5000), await shown()))
      .toBe("WorkOS organization management failed: WorkOS is down.");
    await opened.close();
  });
});
