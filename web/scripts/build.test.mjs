// The page build produces the eight files in the shapes the host and the documents rely on.
import { describe, expect, it, beforeAll, afterAll } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { compactCss } from './build.mjs';
import { LANGUAGES, LANGUAGE_BCP47, LANGUAGE_CHOICES, LANGUAGE_CODES } from '../ui-kit/languages';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
let out;
const read = (f) => readFileSync(path.join(out, f), 'utf8');

beforeAll(() => {
  out = mkdtempSync(path.join(tmpdir(), 'orv-pages-'));
  execFileSync(process.execPath, ['scripts/build.mjs', '--out', out], { cwd: webDir, stdio: 'pipe' });
}, 120000);
afterAll(() => rmSync(out, { recursive: true, force: true }));

describe('page build', () => {
  it('writes exactly the eight page files', () => {
    expect(readdirSync(out).sort()).toEqual(
      ['index.html', 'main.css', 'main.js', 'style.css', 'tokens.css', 'tray_menu.css', 'tray_menu.html', 'tray_menu.js'],
    );
  });

  it('bundles are classic scripts with the production build of React', () => {
    for (const f of ['main.js', 'tray_menu.js']) {
      const js = read(f);
      // An immediately called function; the tray bundle hands what it exports to its global.
      expect(js.trimStart()).toMatch(f === 'main.js' ? /^\(function/ : /^var OrvaneTrayMenu=\(function/);
      expect(js).not.toMatch(/^\s*(import|export)\s/m);
      expect(js).not.toContain('process.env.NODE_ENV');
      expect(js).not.toContain('react-dom.development');
    }
  });

  it('documents load their scripts classically with relative references', () => {
    const index = read('index.html');
    expect(index).toContain('<script src="main.js"></script>');
    expect(read('tray_menu.html')).toContain('<script src="./tray_menu.js"></script>');
    for (const doc of [index, read('tray_menu.html')]) {
      expect(doc).not.toMatch(/type="module"|\sdefer|\sasync/);
      expect(doc).not.toMatch(/(src|href)="\//);
    }
    const order = ['tokens.css', 'style.css', 'main.css'].map((s) => index.indexOf(`href="${s}"`));
    expect(order.every((i) => i > 0)).toBe(true);
    expect([...order].sort((a, b) => a - b)).toEqual(order);
  });

  it('tray_menu.js carries the kit language table, its code and choice lists and the BCP 47 map', () => {
    // Run the built bundle on a page without its root element: the page renders nothing, and what
    // the bundle carries is left on its global.
    const sandbox = { document: { getElementById: () => null }, navigator: { language: 'en' } };
    sandbox.window = sandbox;
    vm.runInNewContext(read('tray_menu.js'), sandbox);
    const carried = JSON.parse(JSON.stringify(sandbox.OrvaneTrayMenu ?? {}));
    expect(carried).toEqual(JSON.parse(JSON.stringify({ LANGUAGES, LANGUAGE_CODES, LANGUAGE_CHOICES, LANGUAGE_BCP47 })));
    expect(carried.LANGUAGES.de.maxButtonChars).toBe(24);
    // Without the code test and the language detection.
    expect(Object.keys(sandbox.OrvaneTrayMenu).sort()).toEqual(['LANGUAGES', 'LANGUAGE_BCP47', 'LANGUAGE_CHOICES', 'LANGUAGE_CODES']);
  });

  it('tray_menu.css is the compact token sheet followed by the kit sheet byte for byte', () => {
    const tray = read('tray_menu.css');
    const kit = read('main.css');
    const tokens = compactCss(read('tokens.css'));
    expect(tray).toBe(`${tokens}\n${kit}`);
    expect(tokens).not.toContain('/*');
    for (const name of ['--bg', '--surface', '--text', '--brand', '--radius-lg', '--shadow-overlay']) {
      expect(tokens).toContain(`${name}:`);
    }
    expect(kit).not.toContain('$vite$');
  });
});

describe('compactCss', () => {
  it('keeps a descendant combinator before a pseudo-class', () => {
    expect(compactCss('.a :hover { color: red; }')).toBe('.a :hover{color:red}');
  });

  it('drops comments and needless white space but keeps values', () => {
    expect(compactCss('/* a */\n:root {\n  --x: 0 12px 40px rgba(1, 2, 3, 0.2);\n}\n:root.light { --y: #fff; }\n'))
      .toBe(':root{--x:0 12px 40px rgba(1,2,3,0.2)}:root.light{--y:#fff}');
  });
});
