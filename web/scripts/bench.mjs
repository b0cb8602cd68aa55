// Bundles bench/page_bench.ts for Node with Vite and runs it: node scripts/bench.mjs
import { build } from 'vite';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = mkdtempSync(path.join(tmpdir(), 'orv-bench-'));
try {
  await build({
    root: webDir,
    configFile: false,
    logLevel: 'warn',
    build: {
      ssr: path.join(webDir, 'bench/page_bench.ts'),
      outDir: out,
      emptyOutDir: true,
      minify: false,
      rollupOptions: { output: { entryFileNames: 'page_bench.mjs' } },
    },
  });
  await import(pathToFileURL(path.join(out, 'page_bench.mjs')).href);
} finally {
  rmSync(out, { recursive: true, force: true });
}
