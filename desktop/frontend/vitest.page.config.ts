import { defineConfig } from "vitest/config";

// Drives the built bundle in Debian's Chromium; run after `vite build`.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/page/**/*.test.ts"],
    testTimeout: 30000,
    hookTimeout: 30000,
    fileParallelism: true,
    maxWorkers: 3,
  },
});
