// The frameless window's title bar: the kit's window header wired to the host's window binding,
// following whether the window is maximised (the root class "maximized" mirrors it).
import { useEffect, useState } from 'react';
import { WinHeader } from '../ui-kit/WinHeader';
import { getHost } from './bridge';

export interface TitleBarProps {
  title: string;
  /** Page language tag; "zh-CN" goes to the kit as "zh". Default "zh". */
  lang?: string;
  onMinimize?: () => void;
  onClose: () => void;
}

/** The kit's language code of a page language tag. */
export function kitLang(tag: string): string {
  return tag === 'zh-CN' ? 'zh' : tag;
}

function setRootMaximized(on: boolean): void {
  try {
    document.documentElement.classList.toggle('maximized', on);
  } catch {
    // no document root
  }
}

export function TitleBar({ title, lang = 'zh', onMinimize, onClose }: TitleBarProps) {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    const win = getHost()?.currentWindow;
    if (!win) return;
    let alive = true;
    let unlisten: (() => void) | undefined;
    const ask = () => {
      let answer: Promise<unknown>;
      try {
        answer = Promise.resolve(win.isMaximized());
      } catch {
        return;
      }
      answer.then(
        (v) => {
          if (!alive) return;
          const on = v === true;
          setMaximized(on);
          setRootMaximized(on);
        },
        () => {},
      );
    };
    ask();
    let registered: Promise<() => void>;
    try {
      registered = Promise.resolve(win.onResized(() => ask()));
    } catch {
      registered = Promise.reject(new Error('no resize events'));
    }
    registered.then(
      (u) => {
        if (alive) unlisten = u;
        else u(); // registered only after the title bar went away
      },
      () => {},
    );
    return () => {
      alive = false;
      unlisten?.();
      // The root class stays: the other title bar (or the window state) still holds.
    };
  }, []);

  const minimize = () => {
    const win = getHost()?.currentWindow;
    if (win) Promise.resolve().then(() => win.minimize()).catch(() => {});
    onMinimize?.();
  };
  const toggleMaximize = () => {
    const win = getHost()?.currentWindow;
    if (win) Promise.resolve().then(() => win.toggleMaximize()).catch(() => {});
  };

  return (
    <WinHeader
      title={title}
      lang={kitLang(lang)}
      maximized={maximized}
      onMinimize={minimize}
      onMaximize={toggleMaximize}
      onClose={onClose}
    />
  );
}
