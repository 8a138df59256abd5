// The page's own log records, sent to the desktop's log through `client_log`.
import type { ErrorInfo } from "react";
import type { CommandClient } from "./commands";
import { errorText } from "./format";
import type { ClientError, ClientRecord } from "./types";

export const LEVEL_CRITICAL = 0;
export const LEVEL_ERROR = 1;
export const LEVEL_WARN = 2;

const MAX_CHAIN = 8;

function chainEntry(value: unknown): string {
  if (!(value instanceof Error)) return errorText(value);
  return `${value.name}: ${value.message}\n${value.stack ?? ""}`.trim();
}

export function describeError(value: unknown): ClientError {
  if (!(value instanceof Error)) return { name: "Error", message: errorText(value) };
  const entries: string[] = [];
  let current: unknown = value;
  while (entries.length < MAX_CHAIN) {
    entries.push(chainEntry(current));
    if (!(current instanceof Error) || current.cause === undefined) break;
    current = current.cause;
  }
  return { name: value.name, message: value.message, stack: entries.join("\ncaused by: ") };
}

export type LogSink = (record: ClientRecord) => void;

export function sinkFor(client: Pick<CommandClient, "log">): LogSink {
  return (record) => {
    try {
      client.log(record).catch(() => {});
    } catch {
      // A failed log call is dropped: logging about it could loop.
    }
  };
}

function record(level: number, msg: string, error: ClientError, source?: string): ClientRecord {
  const out: ClientRecord = { level, msg, scope: "ui" };
  if (source !== undefined) out.source = source;
  out.error = error;
  return out;
}

export interface LoggingTarget {
  addEventListener: Window["addEventListener"];
  console: Pick<Console, "warn" | "error">;
}

export function installPageLogging(send: LogSink, target: LoggingTarget = { addEventListener: window.addEventListener.bind(window), console }): void {
  let sending = false;
  const deliver = (entry: () => ClientRecord) => {
    if (sending) return;
    sending = true;
    try {
      send(entry());
    } finally {
      sending = false;
    }
  };

  target.addEventListener("error", (event: ErrorEvent) => {
    deliver(() => {
      const source = event.filename ? [event.filename, event.lineno, event.colno].join(":") : undefined;
      const error = describeError(event.error ?? event.message);
      return record(LEVEL_ERROR, "Uncaught exception.", error, source);
    });
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    deliver(() => record(LEVEL_ERROR, "Unhandled rejection.", describeError(event.reason)));
  });

  const wrap = (method: "warn" | "error", level: number) => {
    const original = target.console[method].bind(target.console);
    target.console[method] = (...args: unknown[]) => {
      original(...args);
      deliver(() => {
        const first = args.find((arg) => arg instanceof Error);
        const error =
          first !== undefined ? describeError(first) : { name: "Console", message: args.map(errorText).join(" ") };
        return record(level, `console.${method}`, error);
      });
    };
  };
  wrap("warn", LEVEL_WARN);
  wrap("error", LEVEL_ERROR);
}

function renderError(error: unknown, info: ErrorInfo): ClientError {
  const described = describeError(error);
  const trace = error instanceof Error ? error.stack || error.message : errorText(error);
  return { ...described, stack: `${trace}\n${info.componentStack ?? ""}` };
}

// The three callbacks of the render root.
export function renderErrorHandlers(send: LogSink) {
  return {
    onUncaughtError: (error: unknown, info: ErrorInfo) =>
      send(record(LEVEL_CRITICAL, "Uncaught render error.", renderError(error, info))),
    onCaughtError: (error: unknown, info: ErrorInfo) =>
      send(record(LEVEL_ERROR, "Caught render error.", renderError(error, info))),
    onRecoverableError: (error: unknown, info: ErrorInfo) =>
      send(record(LEVEL_WARN, "Recovered render error.", renderError(error, info))),
  };
}
