// Entry of scripts/screens: loads the TypeScript renderer through Vite and runs it.
// Arguments: the output folder, then optional name filters.
import { runnerImport } from "vite";

const [outDir, ...filters] = process.argv.slice(2);
if (!outDir) {
  console.error("usage: node tests/screens/run.mjs <output folder> [name filter...]");
  process.exit(2);
}
const { module } = await runnerImport(new URL("./render.ts", import.meta.url).pathname, { configFile: false, logLevel: "error" });
const failures = await module.renderScreens(outDir, filters);
for (const failure of failures) console.error(`screens: ${failure}`);
process.exit(failures.length === 0 ? 0 : 1);
