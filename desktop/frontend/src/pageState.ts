// The page's central state: the held snapshot, the polling schedule and the action runner.
import { useCallback, useEffect, useRef, useState } from "react";
import type { CommandClient } from "./commands";
import { errorText } from "./format";
import { pollSignIn } from "./signIn";
import { mergeSnapshot, needsSetup, nextWizardMode, type WizardMode } from "./snapshot";
import type { DesktopSnapshot, DeviceSignIn, IntegrationRequest, UninstallReport } from "./types";

export const POLL_PERIOD_MS = 3000;

export type ErrorSlot = "status" | "account" | "workspace" | "cli" | "setup";
export type Errors = Partial<Record<ErrorSlot, string>>;

export type ActionName =
  | "sign-in"
  | "sign-in-open"
  | "sign-in-cancel"
  | "sign-out"
  | "individual-billing"
  | "team-checkout"
  | "workspace-refresh"
  | "workspace-select"
  | "workspace-create"
  | "workspace-billing"
  | "workspace-leave"
  | "install"
  | "cli-install"
  | "autostart"
  | "restart"
  | "export-logs"
  | "update-apply"
  | "uninstall";

export interface PageState {
  snapshot: DesktopSnapshot | null;
  uninstallReport: UninstallReport | null;
  agentCursor: string | null;
  setAgentCursor(cursor: string | null): void;
  wizard: WizardMode;
  setWizard(mode: WizardMode): void;
  errors: Errors;
  busy: ActionName | null;
  login: DeviceSignIn | null;
  exportedLogs: string | null;
  integrations: IntegrationRequest;
  setIntegrations(next: IntegrationRequest): void;
  now: number;
  run(slot: ErrorSlot, action: ActionName, body: () => Promise<unknown>): Promise<boolean>;
  refreshSnapshot(cursor?: string | null): Promise<void>;
  startLogin(): Promise<boolean>;
  openLogin(): Promise<boolean>;
  openLoginDirect(): void;
  cancelLogin(): Promise<boolean>;
  installCli(): Promise<boolean>;
  configureAgents(): Promise<boolean>;
  exportLogs(): Promise<boolean>;
  uninstall(): Promise<boolean>;
}

export const INITIAL_INTEGRATIONS: IntegrationRequest = {
  integrations: { installMcp: true, installSkills: true },
  policy: { readOnly: true, networkAccess: false },
};

export function usePageState(client: CommandClient): PageState {
  const [snapshot, setSnapshot] = useState<DesktopSnapshot | null>(null);
  const [uninstallReport, setUninstallReport] = useState<UninstallReport | null>(null);
  const [agentCursor, setAgentCursorState] = useState<string | null>(null);
  const [wizard, setWizard] = useState<WizardMode>("auto");
  const [errors, setErrors] = useState<Errors>({});
  const [busy, setBusy] = useState<ActionName | null>(null);
  const [login, setLoginState] = useState<DeviceSignIn | null>(null);
  const [exportedLogs, setExportedLogs] = useState<string | null>(null);
  const [integrations, setIntegrationsState] = useState<IntegrationRequest>(INITIAL_INTEGRATIONS);
  const [now, setNow] = useState(() => Date.now());

  // Guards read and set before the first wait, and values the callbacks need without re-creating them.
  const actionRunning = useRef(false);
  const refreshInFlight = useRef(false);
  const uninstalling = useRef(false);
  const policySeeded = useRef(false);
  const lastSelectedId = useRef<{ id: string | null } | null>(null);
  const cursorRef = useRef<string | null>(null);
  const integrationsRef = useRef(integrations);
  const loginRef = useRef<DeviceSignIn | null>(null);

  const setAgentCursor = useCallback((cursor: string | null) => {
    cursorRef.current = cursor;
    setAgentCursorState(cursor);
  }, []);

  const setLogin = useCallback((next: DeviceSignIn | null) => {
    loginRef.current = next;
    setLoginState(next);
  }, []);

  const setIntegrations = useCallback((next: IntegrationRequest) => {
    integrationsRef.current = next;
    setIntegrationsState(next);
  }, []);

  const setSlot = useCallback((slot: ErrorSlot, text: string | undefined) => {
    setErrors((current) => {
      if (current[slot] === text) return current;
      const next = { ...current };
      if (text === undefined) delete next[slot];
      else next[slot] = text;
      return next;
    });
  }, []);

  const refreshSnapshot = useCallback(
    async (cursor: string | null = cursorRef.current) => {
      if (uninstalling.current || refreshInFlight.current) return;
      refreshInFlight.current = true;
      try {
        const next = await client.snapshot(cursor);
        const selectedId = next.workspace.selectedId;
        if (lastSelectedId.current !== null && lastSelectedId.current.id !== selectedId) setAgentCursor(null);
        lastSelectedId.current = { id: selectedId };
        setSnapshot((held) => mergeSnapshot(held, next));
        const setupNeeded = needsSetup(next);
        setWizard((mode) => nextWizardMode(mode, setupNeeded));
        setNow(Date.now());
        if (!policySeeded.current) {
          policySeeded.current = true;
          setIntegrations({ ...integrationsRef.current, policy: { ...next.policy } });
        }
        setSlot("status", undefined);
      } catch (error) {
        setSlot("status", `Status refresh failed: ${errorText(error)}`);
      } finally {
        refreshInFlight.current = false;
      }
    },
    [client, setAgentCursor, setIntegrations, setSlot],
  );

  const run = useCallback(
    async (slot: ErrorSlot, action: ActionName, body: () => Promise<unknown>) => {
      if (actionRunning.current) return false;
      actionRunning.current = true;
      setBusy(action);
      setSlot(slot, undefined);
      try {
        try {
          await body();
        } catch (error) {
          setSlot(slot, errorText(error));
          return false;
        }
        if (slot === "workspace" || slot === "account") {
          setAgentCursor(null);
          await refreshSnapshot(null);
        } else {
          await refreshSnapshot();
        }
        return true;
      } finally {
        actionRunning.current = false;
        setBusy(null);
      }
    },
    [refreshSnapshot, setAgentCursor, setSlot],
  );

  // The schedule starts over, with an immediate refresh, whenever the cursor changes.
  useEffect(() => {
    const first = window.setTimeout(() => void refreshSnapshot(agentCursor), 0);
    const every = window.setInterval(() => void refreshSnapshot(agentCursor), POLL_PERIOD_MS);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(every);
    };
  }, [agentCursor, refreshSnapshot]);

  // Each pending sign-in is polled until it ends; a new or dropped one stops the polling of the old one.
  useEffect(() => {
    if (login === null) return;
    return pollSignIn(login, {
      poll: () => client.signInPoll(),
      show: (text) => setSlot("account", text),
      finish: (refresh) => {
        setLogin(null);
        if (refresh) void refreshSnapshot();
      },
    });
  }, [client, login, refreshSnapshot, setLogin, setSlot]);

  const startLogin = useCallback(
    () =>
      run("account", "sign-in", async () => {
        const started = await client.signInStart();
        setLogin(started);
        await client.openUrl(started.verificationUriComplete);
      }),
    [client, run, setLogin],
  );
  const openLogin = useCallback(async () => {
    const pending = loginRef.current;
    if (pending === null) return false;
    return run("account", "sign-in-open", () => client.openUrl(pending.verificationUri));
  }, [client, run]);
  // The Account section's "Open browser": outside the runner, so it works while another action runs; a refused or
  // failed browser start shows in the account slot.
  const openLoginDirect = useCallback(() => {
    const pending = loginRef.current;
    if (pending === null) return;
    client.openUrl(pending.verificationUri).catch((error: unknown) => setSlot("account", errorText(error)));
  }, [client, setSlot]);
  const cancelLogin = useCallback(
    () =>
      run("account", "sign-in-cancel", async () => {
        await client.signInCancel();
        setLogin(null);
      }),
    [client, run, setLogin],
  );

  const installCli = useCallback(() => run("cli", "cli-install", () => client.installCli()), [client, run]);
  const configureAgents = useCallback(
    () => run("setup", "install", () => client.installIntegrations(integrationsRef.current)),
    [client, run],
  );
  const exportLogs = useCallback(
    () =>
      run("setup", "export-logs", async () => {
        const path = await client.exportLogs();
        if (path) setExportedLogs(path);
      }),
    [client, run],
  );

  // The uninstall goes through the runner like every action, so nothing else (a sign-in completing, a workspace
  // switch) can re-create what it removes; polling and the pending sign-in stop while it runs.
  const uninstall = useCallback(
    () =>
      run("setup", "uninstall", async () => {
        uninstalling.current = true;
        setLogin(null);
        try {
          setUninstallReport(await client.uninstall());
        } catch (error) {
          uninstalling.current = false;
          throw `Clean uninstall failed: ${errorText(error)}`;
        }
      }),
    [client, run, setLogin],
  );

  return {
    snapshot,
    uninstallReport,
    agentCursor,
    setAgentCursor,
    wizard,
    setWizard,
    errors,
    busy,
    login,
    exportedLogs,
    integrations,
    setIntegrations,
    now,
    run,
    refreshSnapshot,
    startLogin,
    openLogin,
    openLoginDirect,
    cancelLogin,
    installCli,
    configureAgents,
    exportLogs,
    uninstall,
  };
}
