// Builds a test fixture entry into one classic script (for browser tests that need a page of
// their own): node e2e/build-fixture.mjs ENTRY OUT_DIR NAME
import { build } from 'vite';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Under a test runner NODE_ENV is "test", which would make the JSX transform emit development
// calls that React's production build lacks.
process.env.NODE_ENV = 'production';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const [entry, outDir, name] = process.argv.slice(2);
await build({
  root: webDir,
  configFile: false,
  mode: 'production',
  logLevel: 'warn',
  publicDir: false,
  define: { 'process.env.NODE_ENV': JSON.stringify('production') },
  build: {
    outDir: path.resolve(outDir),
    emptyOutDir: true,
    minify: false,
    target: 'es2020',
    reportCompressedSize: false,
    lib: { entry: path.resolve(webDir, entry), name: 'Fixture', formats: ['iife'], fileName: () => `${name}.js` },
  },
});
