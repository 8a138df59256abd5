// The table of scripts/bench (bench/measure/table.mjs) from a results folder: medians by benchmark name in any time
// unit, ratios against floors, and a failing exit when a goal is missed or a figure is missing.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const table = resolve(dirname(fileURLToPath(import.meta.url)), "../../bench/measure/table.mjs");

// A run whose figures all meet their goals; `change` edits it before it is written.
function results(change = (r) => r) {
  const run = (name, time, unit, extra = {}) => [
    { run_name: name, run_type: "aggregate", aggregate_name: "mean", real_time: time * 100, cpu_time: time * 100, time_unit: unit },
    { run_name: name, run_type: "aggregate", aggregate_name: "median", real_time: time, cpu_time: time, time_unit: unit, ...extra },
  ];
  return change({
    "windows.json": {
      bare: { loadMs: 1000, pssShownKiB: 200 * 1024, pssHiddenKiB: 190 * 1024,
              idle: { seconds: 60, cpuPercent: 0.01, wakeBursts: 2, ownSwitches: 3, ownSwitchesByThread: {},
                      samplePeriodMs: 100, daemonRequests: 0, processes: 4 } },
      program: {
        trayMs: 500,
        firstSnapshotMs: 1400,
        firstSnapshotUpperBound: false,
        pssShownKiB: 230 * 1024,
        pssHiddenKiB: 220 * 1024,
        idle: { seconds: 60, cpuPercent: 0.2, wakeBursts: 20, ownSwitches: 300, ownSwitchesByThread: { "zantrove-deskto": 300 },
                samplePeriodMs: 100, daemonRequests: 40, processes: 4 },
      },
    },
    "bench_desktop_snapshot.json": { benchmarks: run("BM_DesktopSnapshot/manual_time", 2, "ms") },
    "bench_local_api.json": {
      benchmarks: [
        // The floor measured apart is not what the rows are taken against: each has its own, paired.
        ...run("BM_RawConnectPerRequest", 30, "us"),
        ...run("BM_DaemonStatusRequest/manual_time", 60000, "ns", { floor: 40000 }),
        ...run("BM_LocalRequestToDouble/manual_time", 70, "us", { floor: 38000 }),
        ...run("BM_DaemonStatusUnderLimits/manual_time", 0.075, "ms", { floor: 40000 }),
      ],
    },
    "bench_client_log.json": { benchmarks: run("BM_FormatTypicalRecord", 2500, "ns") },
  });
}

function tableOf(files) {
  const folder = mkdtempSync(join(tmpdir(), "bench-table-"));
  try {
    for (const [name, content] of Object.entries(files)) writeFileSync(join(folder, name), JSON.stringify(content));
    const { status, stdout } = spawnSync("node", [table, folder], { encoding: "utf8" });
    const rows = new Map(
      stdout
        .split("\n")
        .slice(2)
        .map((line) => line.split(/ {2,}/))
        .filter((cells) => cells.length >= 6)
        .map((cells) => [cells[0], cells]),
    );
    return { status, rows, stdout };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

test("every figure within its goal: ratios from medians in any time unit, exit 0", () => {
  const { status, rows, stdout } = tableOf(results());
  assert.equal(status, 0, stdout);
  assert.deepEqual(rows.get("memory (PSS), window shown").slice(1), ["230.0 MiB", "200.0 MiB", "1.15×", "≤ 1.20×", "ok"]);
  assert.deepEqual(rows.get("daemon request, client alone").slice(1), ["60.0 µs", "40.0 µs", "1.50×", "≤ 2.00×", "ok"]);
  assert.deepEqual(rows.get("daemon request, through the double").slice(1, 4), ["70.0 µs", "38.0 µs", "1.84×"]);
  assert.deepEqual(rows.get("daemon request, snapshot's limits").slice(1, 4), ["75.0 µs", "40.0 µs", "1.88×"]);
  assert.deepEqual(rows.get("desktop_snapshot poll CPU").slice(1, 4), ["2.00 ms", "3000 ms (poll interval)", "0.067 %"]);
  assert.deepEqual(rows.get("idle wake-ups of our own threads").slice(1, 4),
    ["20 bursts", "21 polls + 3 renewals + 2 engine = 26", "0.77×"]);
  assert.equal(rows.get("log record format + scrub")[1], "400,000 records/s");
  assert.equal(rows.size, 11);
});

const failing = [
  ["memory over 1.2× the bare window's", (r) => ((r["windows.json"].program.pssHiddenKiB = 240 * 1024), r),
   "memory (PSS), window hidden", "MISSED"],
  ["a first snapshot later than 1.5× the bare load, seen late", (r) => {
    Object.assign(r["windows.json"].program, { firstSnapshotMs: 1600, firstSnapshotUpperBound: true });
    return r;
  }, "start to first snapshot drawn", "MISSED"],
  ["idle above 0.5 % of a core", (r) => ((r["windows.json"].program.idle.cpuPercent = 0.6), r), "idle CPU, 60 s hidden", "MISSED"],
  ["more wake-ups than polls, renewal steps and the engine's own", (r) => ((r["windows.json"].program.idle.wakeBursts = 27), r),
   "idle wake-ups of our own threads", "MISSED"],
  ["the bare window's wake-ups not measured", (r) => (delete r["windows.json"].bare.idle, r),
   "idle wake-ups of our own threads", "MISSING"],
  ["fewer than 300,000 records/s", (r) => ((r["bench_client_log.json"].benchmarks[1].real_time = 4000), r),
   "log record format + scrub", "MISSED"],
  ["a benchmark that is not there", (r) => ((r["bench_local_api.json"].benchmarks.length = 2), r),
   "daemon request, client alone", "MISSING"],
  ["a request without its paired floor", (r) => (delete r["bench_local_api.json"].benchmarks[5].floor, r),
   "daemon request, through the double", "MISSING"],
  ["a request over 2× its paired floor", (r) => ((r["bench_local_api.json"].benchmarks[7].floor = 37000), r),
   "daemon request, snapshot's limits", "MISSED"],
  ["no windows measured", (r) => (delete r["windows.json"], r), "start to tray icon visible", "MISSING"],
];

for (const [what, change, figure, result] of failing) {
  test(`${what}: the row says ${result} and the exit is 1`, () => {
    const { status, rows, stdout } = tableOf(results(change));
    assert.equal(status, 1, stdout);
    assert.equal(rows.get(figure)?.[5], result, stdout);
  });
}

test("an upper bound is marked as one", () => {
  const { rows } = tableOf(results((r) => ((r["windows.json"].program.firstSnapshotUpperBound = true), r)));
  assert.deepEqual(rows.get("start to first snapshot drawn").slice(1, 4), ["≤ 1400 ms", "1000 ms", "≤ 1.40×"]);
});
