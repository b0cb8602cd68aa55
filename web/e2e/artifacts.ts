// Where browser tests keep their screenshots: ORV_ARTIFACTS_DIR, else build/artifacts/web in the
// repository (git-ignored). Kept for people to look at; no test compares them.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export function artifactPath(name: string): string {
  const dir = process.env.ORV_ARTIFACTS_DIR ?? path.join(repo, 'build', 'artifacts', 'web');
  mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}
