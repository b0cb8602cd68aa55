// Browser benchmark of the treemap: bundles bench/treemap_harness.ts, opens it in Debian's
// Chromium (headless, the browser tests' flags) at 1100 × 650 with pixel ratio 1 and 2, and prints
// median and p95 of layout+render at 1k/10k/50k tiles, render after a hover change, pick latency
// and the frame rate of a one-second drag pan (with the repaint at its release). Prints figures;
// asserts nothing.
//   node scripts/bench-treemap.mjs [--runs N]
import { build } from 'vite';
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 30;
const out = mkdtempSync(path.join(tmpdir(), 'orv-tm-bench-'));
const ORIGIN = 'http://orv.test';

const HTML = `<!DOCTYPE html><html><head><meta charset="UTF-8"><style>
html,body{margin:0;height:100%;overflow:hidden;background:#14181d}
#canvas-wrap{position:fixed;inset:0;overflow:hidden}#treemap{display:block}#tooltip{position:absolute;display:none}
</style></head><body><div id="canvas-wrap"><canvas id="treemap"></canvas><div id="tooltip"></div></div>
<script src="harness.js"></script></body></html>`;

try {
  await build({
    root: webDir,
    configFile: false,
    logLevel: 'warn',
    publicDir: false,
    define: { 'process.env.NODE_ENV': JSON.stringify('production') },
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: true,
      target: 'es2020',
      lib: { entry: path.join(webDir, 'bench/treemap_harness.ts'), name: 'TreemapBench', formats: ['iife'], fileName: () => 'harness.js' },
    },
  });
  const js = readFileSync(path.join(out, 'harness.js'));
  const browser = await chromium.launch({
    executablePath: process.env.ORV_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const f = (x) => x.toFixed(2).padStart(8);
  console.log(`treemap benchmark: 1100 x 650 CSS px, ${RUNS} runs each; ms unless noted`);
  for (const dpr of [1, 2]) {
    const context = await browser.newContext({ viewport: { width: 1100, height: 650 }, deviceScaleFactor: dpr });
    await context.route(`${ORIGIN}/**`, (route) => {
      const url = new URL(route.request().url());
      if (url.pathname.endsWith('.js')) return route.fulfill({ status: 200, contentType: 'text/javascript', body: js });
      return route.fulfill({ status: 200, contentType: 'text/html', body: HTML });
    });
    const page = await context.newPage();
    await page.goto(`${ORIGIN}/`);
    await page.waitForFunction(() => !!window.__tmBench);
    console.log(`\npixel ratio ${dpr}`);
    console.log('  case                               tiles   median      p95');
    for (const n of [1000, 10000, 50000]) {
      const r = await page.evaluate(([n, runs]) => {
        const b = window.__tmBench;
        b.load(n);
        const lr = b.layoutRender(runs);
        const sp = b.split(runs);
        const hv = b.hoverRender(runs);
        const pk = b.pickLatency(runs);
        return { lr, sp, hv, pk };
      }, [n, RUNS]);
      console.log(`  layout+render ${String(n).padEnd(6)}              ${String(r.lr.tiles).padStart(6)} ${f(r.lr.median)} ${f(r.lr.p95)}`);
      console.log(`    of which layout                  ${String(r.lr.tiles).padStart(6)} ${f(r.sp.layout.median)} ${f(r.sp.layout.p95)}`);
      console.log(`    of which paint                   ${String(r.lr.tiles).padStart(6)} ${f(r.sp.paint.median)} ${f(r.sp.paint.p95)}`);
      console.log(`  render after hover ${String(n).padEnd(6)}         ${String(r.lr.tiles).padStart(6)} ${f(r.hv.median)} ${f(r.hv.p95)}`);
      console.log(`  pick (us per call) ${String(n).padEnd(6)}         ${String(r.lr.tiles).padStart(6)} ${f(r.pk.median)} ${f(r.pk.p95)}`);
    }
    if (dpr === 1) {
      const cases = await page.evaluate((runs) => window.__tmBench.layoutCases(runs), Math.min(RUNS, 10));
      console.log('  layout alone (no drawing)                   first   median      p95   tiles  bands');
      for (const c of cases) {
        console.log(`  ${c.name.padEnd(42)} ${f(c.cold)} ${f(c.median)} ${f(c.p95)} ${String(c.tiles).padStart(7)} ${String(c.bands).padStart(6)}`);
      }
    }
    for (const [n, zoom] of [[1000, 1], [10000, 1], [50000, 1], [50000, 3]]) {
      const p = await page.evaluate(async ([n, zoom]) => {
        window.__tmBench.load(n);
        return window.__tmBench.pan(zoom);
      }, [n, zoom]);
      const what = zoom === 1 ? `${String(n).padEnd(6)} tiles` : `${n} tiles, zoom ${zoom}`;
      console.log(`  1 s drag pan, ${what}: ${p.fps.toFixed(1)} frames/s (${p.frames} frames), ${p.moves} moves, longest frame ${p.longestFrame.toFixed(1)} ms, longest task ${p.longestTask.toFixed(1)} ms, release + repaint ${p.endMs.toFixed(1)} ms`);
    }
    await context.close();
  }
  await browser.close();
} finally {
  rmSync(out, { recursive: true, force: true });
}
