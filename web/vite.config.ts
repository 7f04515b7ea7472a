/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { availableParallelism } from "node:os";

// The desktop shell serves the built files with a content-security policy that admits
// scripts from its own origin only, by the hashes of the script files, so the page must
// carry no inline script. The module-preload polyfill is switched off: every supported
// web view preloads modules natively, and no polyfill code can end up in the page.
//
// The output folder defaults to "dist"; the native build passes its own with --outDir.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    modulePreload: { polyfill: false },
    // Keep small files as files: inlining them as data URLs would put content into the
    // stylesheet or scripts that the page never asked for by name.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    unstubGlobals: true,
    // Room for a cold first test of a page file on a loaded machine, and above the waits' own
    // limit (src/test/setup.ts) so that a slow wait fails as itself.
    testTimeout: 120000,
    // One test file per CPU. Vitest's default keeps one CPU for itself, which on a two-core machine
    // runs the files one at a time while its own process stays nearly idle.
    maxWorkers: availableParallelism(),
  },
});
