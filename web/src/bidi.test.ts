import { describe, expect, it } from 'vitest';
import { isolateName, isolatePath } from './bidi';

const RLO = '\u202e';
const RLE = '\u202b';
const PDF = '\u202c';
const LRI = '\u2066';
const RLI = '\u2067';
const FSI = '\u2068';
const PDI = '\u2069';

/**
 * Where a text put between other texts leaves them, by the isolate matching of the bidirectional
 * algorithm: every PDI closes an isolate opened inside the text (none closes one outside), no
 * isolate is left open at its end or at a paragraph separator, and every character that can
 * reorder others (embeddings, overrides, right-to-left letters) sits inside an isolate.
 */
function leaksOut(text: string): string | null {
  let depth = 0;
  for (const ch of text) {
    if (ch === LRI || ch === RLI || ch === FSI) depth++;
    else if (ch === PDI) {
      if (depth === 0) return 'a PDI closes an isolate outside the text';
      depth--;
    } else if (/[\n\r\u2029\u0085\u001c-\u001e]/.test(ch)) {
      if (depth !== 0) return 'an isolate runs into a paragraph separator';
    } else if (depth === 0 && /[\u202a-\u202e\u200f\u0590-\u08ff]/.test(ch)) {
      return `U+${ch.codePointAt(0)!.toString(16)} outside any isolate`;
    }
  }
  return depth === 0 ? null : 'an isolate stays open past the text';
}

describe('names in running text', () => {
  it.each([
    ['override', `${RLO}gnp.exe`],
    ['Hebrew', 'שלום.txt'],
    ['Arabic with digits', 'ملف ١٢٣'],
    ['embedding never closed', `${RLE}abc`],
    ['embedding closed early', `a${PDF}${PDF}${RLO}b`],
    ['stray PDI', `${PDI}${RLO}abc`],
    ['stray PDIs around a pair', `${PDI}${FSI}x${PDI}${PDI}${RLO}y`],
    ['isolates left open', `${RLI}${LRI}${RLO}abc`],
    ['paragraph separators inside', `a${RLO}b\n${RLO}c\u2029${PDI}${RLO}d\r`],
    ['only a separator and an override after it', `\n${RLO}`],
  ])('%s: isolated, nothing leaks out', (_what, name) => {
    expect(leaksOut(name)).not.toBeNull();
    const shown = isolateName(name);
    expect(leaksOut(shown)).toBeNull();
    // The name itself is all there, in order, with only isolate marks added.
    expect(shown.replace(/[\u2068\u2069]/g, '')).toBe(name.replace(/[\u2068\u2069]/g, ''));
  });

  it('leaves names and paths that cannot reorder anything as they are', () => {
    for (const text of ['pagefile.sys', 'a&b<c.txt', '/data/文件夹/Ünïcødé', 'C:\\Program Files (x86)', '', '1 2 3']) {
      expect(isolateName(text)).toBe(text);
      expect(isolatePath(text)).toBe(text);
    }
  });

  it('isolates each name of a path, the separators between them', () => {
    const path = `/data/${RLO}rid/x.txt`;
    expect(leaksOut(path)).not.toBeNull();
    expect(isolatePath(path)).toBe(`/data/${FSI}${RLO}rid${PDI}/x.txt`);
    expect(isolatePath(`C:\\שלום\\${RLO}a`)).toBe(`C:\\${FSI}שלום${PDI}\\${FSI}${RLO}a${PDI}`);
    expect(leaksOut(isolatePath(`/${PDI}${RLO}/${RLI}x/y`))).toBeNull();
  });
});
