import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pollSignIn, SIGN_IN_DENIED, SIGN_IN_EXPIRED } from "./signIn";
import type { DeviceSignIn } from "./types";

const T = 1_800_000_000_000;

// One answer of `sign_in_poll`: a result, a rejection, or a call that only settles when the test says so. A poll
// beyond the given answers is held.
type Answer = { result: unknown } | { reject: unknown } | "hold";

function start(login: Partial<DeviceSignIn>, answers: Answer[]) {
  const polls: number[] = [];
  const events: string[] = [];
  const held: { resolve(v: unknown): void; reject(e: unknown): void }[] = [];
  const stop = pollSignIn(
    {
      userCode: "ABCD-EFGH",
      verificationUri: "https://auth.example.com/device",
      verificationUriComplete: "https://auth.example.com/device?code=ABCD-EFGH",
      expiresAt: T + 600_000,
      interval: 5,
      ...login,
    },
    {
      poll: () => {
        polls.push(Date.now() - T);
        const answer = answers.shift() ?? "hold";
        if (answer === "hold") return new Promise((resolve, reject) => held.push({ resolve, reject }));
        return "reject" in answer ? Promise.reject(answer.reject) : Promise.resolve(answer.result);
      },
      show: (text) => events.push(text === undefined ? "clear" : `show ${text}`),
      finish: (refresh) => events.push(refresh ? "finish and refresh" : "finish"),
    },
  );
  return { polls, events, held, stop };
}

const run = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const answer = (result: unknown): Answer => ({ result });
const failure = (retryable: unknown, message = "WorkOS could not be reached.") =>
  ({ reject: { operation: "sign_in_poll", message, retryable } }) as Answer;

beforeEach(() => {
  vi.useFakeTimers({ now: T });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("pollSignIn waits", () => {
  it.each<[string, Partial<DeviceSignIn>, Answer[], number[]]>([
    ["interval 0 waits one second", { interval: 0 }, [answer("pending"), answer("pending")], [1000, 2000, 3000]],
    ["a negative interval waits one second", { interval: -3 }, [answer("pending")], [1000, 2000]],
    ["an interval below one waits one second", { interval: 0.5 }, [answer("pending")], [1000, 2000]],
    [
      "each slow-down adds five seconds for good",
      { interval: 5 },
      [answer("slowdown"), answer("slowdown"), answer("pending")],
      [5000, 15_000, 30_000, 45_000],
    ],
    [
      "no wait reaches past the expiry",
      { interval: 5, expiresAt: T + 20_000 },
      [answer("slowdown"), answer("slowdown"), answer("expired")],
      [5000, 15_000, 20_000],
    ],
    ["an expired code is polled at once", { expiresAt: T - 1 }, [answer("expired")], [0]],
  ])("%s", async (_, login, answers, expected) => {
    const { polls } = start(login, answers);
    await run(expected[expected.length - 1]);
    expect(polls).toEqual(expected);
    await run(60_000 * 10);
    expect(polls).toEqual(expected);
  });

  it("plans no poll before the wait is over", async () => {
    const { polls } = start({ interval: 5 }, []);
    await run(4999);
    expect(polls).toEqual([]);
    await run(1);
    expect(polls).toEqual([5000]);
  });
});

describe("pollSignIn end states", () => {
  it.each<[string, unknown, string[]]>([
    ["complete clears the message and refreshes", "complete", ["clear", "finish and refresh"]],
    ["denied", "denied", [`show ${SIGN_IN_DENIED}`, "finish"]],
    ["expired", "expired", [`show ${SIGN_IN_EXPIRED}`, "finish"]],
    ["another word counts as expired", "approved", [`show ${SIGN_IN_EXPIRED}`, "finish"]],
    ["a value that is no word counts as expired", null, [`show ${SIGN_IN_EXPIRED}`, "finish"]],
  ])("%s", async (_, result, expected) => {
    const { polls, events } = start({ interval: 1 }, [answer("pending"), answer(result)]);
    await run(2000);
    expect(polls).toEqual([1000, 2000]);
    expect(events).toEqual(expected);
    await run(60_000);
    expect(polls).toEqual([1000, 2000]);
  });
});

describe("pollSignIn failures", () => {
  it.each<[string, Answer]>([
    ["retryable false", failure(false)],
    ["retryable missing", { reject: { operation: "sign_in_poll", message: "WorkOS could not be reached." } }],
    ['retryable "true"', failure("true")],
    ["a plain text", { reject: "WorkOS could not be reached." }],
  ])("%s ends the flow at once with the message", async (_, rejection) => {
    const { polls, events } = start({ interval: 1 }, [rejection]);
    await run(1000);
    expect(events).toEqual(["show WorkOS could not be reached.", "finish and refresh"]);
    await run(60_000);
    expect(polls).toEqual([1000]);
  });

  it("retries a retryable failure before the expiry and keeps its message through later pending answers", async () => {
    const { polls, events } = start({ interval: 5 }, [failure(true, "Timed out."), answer("pending"), answer("complete")]);
    await run(10_000);
    expect(polls).toEqual([5000, 10_000]);
    expect(events).toEqual(["show Timed out."]);
    await run(5000);
    expect(polls).toEqual([5000, 10_000, 15_000]);
    expect(events).toEqual(["show Timed out.", "clear", "finish and refresh"]);
  });

  it("plans the retry of a failure two seconds before the expiry for the expiry, and ends with a failure there", async () => {
    const { polls, events } = start({ interval: 5, expiresAt: T + 7000 }, [failure(true, "First."), failure(true, "Second.")]);
    await run(7000);
    expect(polls).toEqual([5000, 7000]);
    expect(events).toEqual(["show First.", "show Second.", "finish and refresh"]);
    await run(60_000);
    expect(polls).toEqual([5000, 7000]);
  });
});

describe("pollSignIn stop", () => {
  it.each<[string, { result: unknown } | { error: unknown }]>([
    ["an answer", { result: "complete" }],
    ["a failure", { error: { operation: "sign_in_poll", message: "Gone.", retryable: true } }],
  ])("drops %s that arrives after the stop", async (_, settle) => {
    const { polls, events, held, stop } = start({ interval: 1 }, []);
    await run(1000);
    expect(polls).toEqual([1000]);
    stop();
    if ("result" in settle) held[0].resolve(settle.result);
    else held[0].reject(settle.error);
    await run(60_000);
    expect(events).toEqual([]);
    expect(polls).toEqual([1000]);
  });

  it("cancels the planned poll", async () => {
    const { polls, stop } = start({ interval: 1 }, [answer("pending")]);
    await run(1500);
    expect(polls).toEqual([1000]);
    stop();
    await run(60_000);
    expect(polls).toEqual([1000]);
  });
});
