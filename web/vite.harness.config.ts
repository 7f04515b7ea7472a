// The test-only harness pages (web/harness), built apart from the interface and never packed:
//   vite build --config vite.harness.config.ts --outDir DIR
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const here = dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root: join(here, "harness"),
  base: "./",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: join(here, "..", "build", "ui-harness"),
    emptyOutDir: true,
    rollupOptions: { input: { "url-table": join(here, "harness", "url-table.html") } },
  },
});
