// The page's local storage as the kit's helpers use it: reads that fail count as nothing stored,
// writes that fail are dropped.

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** The page's local storage when there is one and touching it does not throw; else undefined. */
export function defaultStorage(): StorageLike | undefined {
  try {
    const s = (globalThis as { localStorage?: StorageLike }).localStorage;
    if (!s) return undefined;
    s.getItem('ksk.probe');
    return s;
  } catch {
    return undefined;
  }
}

export function readStored(storage: StorageLike | undefined, key: string): string | null {
  if (!storage) return null;
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(storage: StorageLike | undefined, key: string, value: string): void {
  if (!storage) return;
  try {
    storage.setItem(key, value);
  } catch {
    // Settings then live in memory only.
  }
}

/** A listener set: each function once, called in subscription order; removal while calling is safe. */
export class ListenerSet {
  private readonly listeners = new Set<() => void>();

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  emit(): void {
    // A Set iterates in insertion order; entries removed during the walk are not visited, entries
    // added during it are. Iterate a snapshot so one emit calls exactly the current subscribers.
    for (const l of Array.from(this.listeners)) {
      if (this.listeners.has(l)) l();
    }
  }
}
