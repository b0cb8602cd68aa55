// Builds the eight page files into one folder:
//   node scripts/build.mjs [--out DIR]      (default: web/dist)
//
// main.js and tray_menu.js are two separate Vite library builds with classic IIFE output (an IIFE
// bundle cannot share chunks with another one). The kit style sheet that the main script imports is
// split out as main.css. index.html, style.css, tokens.css and tray_menu.html are copied as they are.
// tray_menu.css is the token sheet in compact form followed by main.css byte for byte, so the tray
// pop-up gets the kit's look from one sheet. Runs offline once node_modules is there.
import { build } from 'vite';

process.env.NODE_ENV = 'production';
import { copyFile, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function parseArgs(argv) {
  let out = path.join(webDir, 'dist');
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--out' && i + 1 < argv.length) out = path.resolve(argv[++i]);
    else throw new Error(`unknown argument: ${argv[i]}`);
  }
  return { out };
}

// One page bundle: entry module -> <name>.js (IIFE), its imported CSS -> <name>.css.
async function buildBundle({ entry, name, globalName, outDir }) {
  await build({
    root: webDir,
    configFile: false,
    // The bundles are production builds whatever the calling process says (a test runner sets
    // NODE_ENV=test, which would switch the JSX transform to its development calls).
    mode: 'production',
    logLevel: 'warn',
    publicDir: false,
    define: { 'process.env.NODE_ENV': JSON.stringify('production') },
    build: {
      outDir,
      emptyOutDir: false,
      copyPublicDir: false,
      sourcemap: false,
      minify: true,
      target: 'es2020',
      reportCompressedSize: false,
      cssCodeSplit: false,
      lib: {
        entry: path.join(webDir, entry),
        name: globalName,
        formats: ['iife'],
        fileName: () => `${name}.js`,
        cssFileName: name,
      },
    },
  });
}

// The token sheet without comments and with white space collapsed.
export function compactCss(css) {
  return css
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/\s+/g, ' ')
    .replace(/\s*([{};,>])\s*/g, '$1')
    .replace(/:\s+/g, ':') // a blank BEFORE ":" may be a descendant combinator ("a :hover"): kept
    .replace(/;}/g, '}')
    .trim();
}

async function main() {
  const { out } = parseArgs(process.argv.slice(2));
  await rm(out, { recursive: true, force: true });
  await mkdir(out, { recursive: true });

  await buildBundle({ entry: 'src/main.tsx', name: 'main', globalName: 'OrvaneMain', outDir: out });
  // The tray bundle imports no style sheet of its own: its sheet is made below.
  await buildBundle({ entry: 'tray_menu/main.tsx', name: 'tray_menu', globalName: 'OrvaneTrayMenu', outDir: out });

  const mainCssPath = path.join(out, 'main.css');
  if (!existsSync(mainCssPath)) {
    throw new Error('main.css was not produced: src/main.tsx must import ../ui-kit/ui-kit.css');
  }
  const straySheet = path.join(out, 'tray_menu.css');
  if (existsSync(straySheet)) {
    throw new Error('tray_menu/main.tsx must not import style sheets (tray_menu.css is made by the build)');
  }

  for (const [from, to] of [
    ['index.html', 'index.html'],
    ['style.css', 'style.css'],
    ['ui-kit/tokens.css', 'tokens.css'],
    ['tray_menu.html', 'tray_menu.html'],
  ]) {
    await copyFile(path.join(webDir, from), path.join(out, to));
  }

  // The bundler leaves a marker comment of its own at the end of the split sheet; drop it.
  const kit = (await readFile(mainCssPath, 'utf8')).replace(/\n?\/\*\$vite\$:\d+\*\/\n?/g, '\n').replace(/\n+$/, '\n');
  await writeFile(mainCssPath, kit);
  const tokens = await readFile(path.join(webDir, 'ui-kit/tokens.css'), 'utf8');
  await writeFile(path.join(out, 'tray_menu.css'), compactCss(tokens) + '\n' + kit);

  const produced = ['index.html', 'main.js', 'style.css', 'tokens.css', 'main.css', 'tray_menu.css', 'tray_menu.js', 'tray_menu.html'];
  for (const f of produced) {
    if (!existsSync(path.join(out, f))) throw new Error(`page file missing after the build: ${f}`);
  }
  console.log(`pages built into ${out}`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((err) => {
    console.error(`page build failed: ${err && err.stack ? err.stack : err}`);
    process.exit(1);
  });
}
