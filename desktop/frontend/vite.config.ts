import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The page runs in QtWebEngine 6.4, which is Chromium 102.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    target: "chrome102",
    cssTarget: "chrome102",
    outDir: "dist",
    emptyOutDir: true,
    // Fonts and logos stay files of their own: the desktop embeds each one and the
    // page's policy only admits same-origin fonts.
    assetsInlineLimit: 0,
    // The team-management chunk needs nothing preloaded but its style sheet; preloading the chunk itself
    // would fetch it twice when its download fails.
    modulePreload: false,
    // Lists which chunk holds what; the tests read it. The desktop does not embed it.
    manifest: true,
    sourcemap: false,
  },
});
