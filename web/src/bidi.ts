// Names in running text. A name that holds right-to-left letters or explicit direction marks
// reorders the text next to it: a file "\u202Egnp.exe" in "Selected: {n} ({s})" reads as
// "Selected: (BK 21) exe.png". Shown through these helpers, such a name is a directional
// isolate of its own (FSI … PDI), so it can reorder only itself. Names without such characters
// cannot move anything and are left as they are, so plain names and paths carry no hidden
// characters. Only what is shown goes through here, never a path that is sent or copied.

const FSI = '\u2068';
const PDI = '\u2069';
const ISOLATE_OPENERS = '\u2066\u2067\u2068';

/** Characters that can reorder text: right-to-left scripts (Arabic digits included) and the
 *  explicit marks, embeddings, overrides and isolates. */
const REORDERING = /[\u0590-\u08ff\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\ufb1d-\ufdff\ufe70-\ufefe]|[\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;

/** Paragraph separators end every isolate: the pieces between them are isolated one by one. */
const PARAGRAPH_SEPARATOR = /([\n\r\u001c-\u001e\u0085\u2029])/;

/** The name as a directional isolate of its own, when it needs one. */
export function isolateName(name: string): string {
  if (!REORDERING.test(name)) return name;
  return name
    .split(PARAGRAPH_SEPARATOR)
    .map((piece, i) => (i % 2 === 1 || !REORDERING.test(piece) ? piece : isolatePiece(piece)))
    .join('');
}

/**
 * FSI piece PDI, with the piece's own isolates kept from closing ours or staying open past it: a
 * PDI of the piece that closes nothing of the piece's would close our FSI, so one more FSI goes
 * in front for each; an isolate the piece opens and never closes gets its PDI after it.
 */
function isolatePiece(piece: string): string {
  let open = 0;
  let stray = 0;
  for (const ch of piece) {
    if (ISOLATE_OPENERS.includes(ch)) open++;
    else if (ch === PDI) {
      if (open > 0) open--;
      else stray++;
    }
  }
  return FSI.repeat(stray + 1) + piece + PDI.repeat(open + 1);
}

/** A path with each of its names isolated as it needs (the separators stay between them). */
export function isolatePath(path: string): string {
  if (!REORDERING.test(path)) return path;
  return path
    .split(/([\\/])/)
    .map((piece, i) => (i % 2 === 1 ? piece : isolateName(piece)))
    .join('');
}
