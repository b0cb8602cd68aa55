// Path texts in the page. The separator follows the scan root: "\" for a root that starts with a
// drive letter ("C:") or "\\" (a network path), "/" otherwise. Joining follows the back end's
// path_of: a separator goes between two parts unless the text already ends with one.

export type Sep = '\\' | '/';

export function pathSep(root: string): Sep {
  return /^[A-Za-z]:/.test(root) || root.startsWith('\\\\') ? '\\' : '/';
}

/** `text` + sep + `name`, without a separator when `text` already ends with one. */
export function appendName(text: string, name: string, sep: Sep): string {
  return text !== '' && text.endsWith(sep) ? text + name : text + sep + name;
}

/** The path with every trailing separator removed ("/" gives "", "C:\" gives "C:"). */
export function trimTrailingSep(path: string, sep: Sep): string {
  let end = path.length;
  while (end > 0 && path[end - 1] === sep) end--;
  return path.slice(0, end);
}

/** The path of an item inside the folder `folderPath`: trailing separators trimmed, then sep + name. */
export function childPath(folderPath: string, name: string, sep: Sep): string {
  return trimTrailingSep(folderPath, sep) + sep + name;
}
