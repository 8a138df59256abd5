// Prints the one table of scripts/bench from the results folder: each figure, its floor, their ratio and the goal.
// Exits 1 when a figure misses its goal or could not be measured.
//
//   node table.mjs RESULTS-DIR
//
// RESULTS-DIR holds one Google Benchmark JSON file per program (PROGRAM.json) and windows.json (windows.mjs).
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

const folder = process.argv[2];
if (!folder) {
  console.error("usage: table.mjs RESULTS-DIR");
  process.exit(2);
}

const read = (name) => {
  const path = join(folder, name);
  return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : undefined;
};

const nanoseconds = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };
// A benchmark's run by program and name: the median of the repetitions when there were some. floorNs is its counter
// "floor" (nanoseconds), when it has one.
function benchmark(program, name) {
  const runs = read(`${program}.json`)?.benchmarks ?? [];
  const mine = runs.filter((run) => (run.run_name ?? run.name) === name && !run.error_occurred);
  const run = mine.find((r) => r.aggregate_name === "median") ?? mine.find((r) => r.run_type !== "aggregate");
  if (!run) return undefined;
  const scale = nanoseconds[run.time_unit ?? "ns"];
  return { realNs: run.real_time * scale, floorNs: run.floor };
}

const windows = read("windows.json");
const bare = windows?.bare;
const program = windows?.program;

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
const ms = (value) => `${value.toFixed(value < 10 ? 2 : 0)} ms`;
const percent = (value) => `${value.toFixed(value < 0.1 ? 3 : 2)} %`;
const times = (value) => `${value.toFixed(2)}×`;
const count = (value) => Math.round(value).toLocaleString("en-US");

// Each row: the figure's name, its value, its floor (or what it is taken against), the ratio, the goal, and
// whether the goal is met; `value` undefined when the figure could not be measured.
const rows = [];
function ratioRow(figure, value, floor, goal, show, mark = "") {
  if (value === undefined || floor === undefined) return rows.push({ figure, missing: true, goal: `≤ ${times(goal)}` });
  const ratio = value / floor;
  rows.push({ figure, value: mark + show(value), floor: show(floor), ratio: mark + times(ratio), goal: `≤ ${times(goal)}`, met: ratio <= goal });
}

ratioRow("memory (PSS), window shown", program?.pssShownKiB, bare?.pssShownKiB, 1.2, mib);
ratioRow("memory (PSS), window hidden", program?.pssHiddenKiB, bare?.pssHiddenKiB, 1.2, mib);
ratioRow("start to tray icon visible", program?.trayMs, bare?.loadMs, 1.5, ms);
ratioRow("start to first snapshot drawn", program?.firstSnapshotMs, bare?.loadMs, 1.5, ms, program?.firstSnapshotUpperBound ? "≤ " : "");

const idle = program?.idle;
if (idle) {
  const cpuSeconds = (idle.cpuPercent / 100) * idle.seconds;
  rows.push({
    figure: `idle CPU, ${Math.round(idle.seconds)} s hidden`,
    value: `${ms(cpuSeconds * 1000)} CPU`,
    floor: `${Math.round(idle.seconds)} s of one core`,
    ratio: percent(idle.cpuPercent),
    goal: "≤ 0.5 %",
    met: idle.cpuPercent <= 0.5,
  });
  // Allowed: one wake-up for each 3 s poll of the page and each 30 s step of the backend token's renewal task (it
  // wakes at most every 30 s by rule), as many as a window of this length can hold, and the web engine's own wake-ups
  // on the threads it shares with us (its main thread above all), taken from the bare window over the same time.
  const most = (period) => Math.floor(idle.seconds / period) + 1;
  const polls = most(3);
  const renewals = most(30);
  const engine = bare?.idle?.wakeBursts;
  if (engine === undefined) {
    rows.push({ figure: "idle wake-ups of our own threads", missing: true, goal: "≤ 1.00×" });
  } else {
    const allowed = polls + renewals + engine;
    rows.push({
      figure: "idle wake-ups of our own threads",
      value: `${idle.wakeBursts} bursts`,
      floor: `${polls} polls + ${renewals} renewals + ${engine} engine = ${allowed}`,
      ratio: times(idle.wakeBursts / allowed),
      goal: "≤ 1.00×",
      met: idle.wakeBursts <= allowed,
    });
  }
} else {
  rows.push({ figure: "idle CPU, window hidden", missing: true, goal: "≤ 0.5 %" });
  rows.push({ figure: "idle wake-ups of our own threads", missing: true, goal: "≤ 1.00×" });
}

// CPU time per poll: the benchmark reports it as its manual time (the process's, less the backend double's).
const snapshot = benchmark("bench_desktop_snapshot", "BM_DesktopSnapshot/manual_time");
if (snapshot) {
  const share = (100 * snapshot.realNs) / 3e9;
  rows.push({
    figure: "desktop_snapshot poll CPU",
    value: ms(snapshot.realNs / 1e6),
    floor: "3000 ms (poll interval)",
    ratio: percent(share),
    goal: "≤ 0.1 %",
    met: share <= 0.1,
  });
} else {
  rows.push({ figure: "desktop_snapshot poll CPU", missing: true, goal: "≤ 0.1 %" });
}

// The daemon's status request, each way of making it against a raw Unix-socket connect-send-receive of the same
// bytes; wall-clock time per request. Each benchmark pairs its requests with the floor's exchanges in one loop and
// reports that floor (counter "floor", ns), which each row is taken against.
for (const [figure, name] of [
  ["daemon request, client alone", "BM_DaemonStatusRequest/manual_time"],
  ["daemon request, through the double", "BM_LocalRequestToDouble/manual_time"],
  ["daemon request, snapshot's limits", "BM_DaemonStatusUnderLimits/manual_time"],
]) {
  const request = benchmark("bench_local_api", name);
  const floorNs = request?.floorNs;
  ratioRow(figure, request && request.realNs / 1e3, floorNs && floorNs / 1e3, 2, (us) => `${us.toFixed(1)} µs`);
}

const format = benchmark("bench_client_log", "BM_FormatTypicalRecord");
if (format) {
  const perSecond = 1e9 / format.realNs;
  rows.push({
    figure: "log record format + scrub",
    value: `${count(perSecond)} records/s`,
    floor: "one core",
    ratio: "—",
    goal: "≥ 300,000/s",
    met: perSecond >= 300000,
  });
} else {
  rows.push({ figure: "log record format + scrub", missing: true, goal: "≥ 300,000/s" });
}

const header = ["figure", "value", "floor", "ratio", "goal", "result"];
const cells = rows.map((row) =>
  row.missing
    ? [row.figure, "not measured", "—", "—", row.goal, "MISSING"]
    : [row.figure, row.value, row.floor, row.ratio, row.goal, row.met ? "ok" : "MISSED"],
);
const widths = header.map((_, column) => Math.max(...[header, ...cells].map((line) => [...line[column]].length)));
const line = (values) => values.map((value, column) => value + " ".repeat(widths[column] - [...value].length)).join("  ").trimEnd();
console.log(line(header));
console.log(line(widths.map((width) => "-".repeat(width))));
for (const row of cells) console.log(line(row));

if (idle) {
  const threads = Object.entries(idle.ownSwitchesByThread)
    .map(([name, switches]) => `${name} ${switches}`)
    .join(", ");
  console.log(
    `\nidle: ${idle.ownSwitches} context switches of our own threads (${threads}) in ${idle.seconds.toFixed(1)} s, ` +
      `sampled every ${idle.samplePeriodMs} ms; ${idle.daemonRequests} daemon requests; ${idle.processes} processes.`,
  );
}
if (bare?.idle) {
  console.log(
    `bare window idle: ${bare.idle.ownSwitches} context switches of its own threads in ${bare.idle.seconds.toFixed(1)} s, ` +
      `${bare.idle.wakeBursts} wake-up bursts.`,
  );
}
if (bare?.loadRunsMs && program?.firstSnapshotRunsMs) {
  const list = (values) => values.map((value) => Math.round(value)).join(", ");
  console.log(
    `starts, taking turns (the table has their medians): the bare window loaded in ${list(bare.loadRunsMs)} ms; ` +
      `the program showed its tray icon in ${list(program.trayRunsMs)} ms and drew its first snapshot in ` +
      `${list(program.firstSnapshotRunsMs)} ms.`,
  );
}
if (program?.firstSnapshotUpperBound) console.log("≤: the first snapshot was already drawn when the page was first looked at.");
const others = readdirSync(folder).filter((name) => name.endsWith(".json") && name !== "windows.json");
console.log(`Every benchmark's figures: ${others.map((name) => join(folder, name)).join(" ")}`);

process.exit(rows.every((row) => !row.missing && row.met) ? 0 : 1);
