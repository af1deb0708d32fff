import { defineConfig } from "vite";

export default defineConfig({
  // The module is a few dozen bytes; a real one is far past the inlining limit.
  build: { assetsInlineLimit: 0 },
  worker: { format: "es" },
});
