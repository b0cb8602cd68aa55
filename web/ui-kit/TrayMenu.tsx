// The tray pop-up's menu: action items and separators, optional brand header. It takes no focus
// and has no keyboard handling of its own.
import { trayMenuName } from './texts';

export interface TrayMenuSeparator {
  sep: unknown;
}

export interface TrayMenuAction {
  action: string;
  label: string;
  hint?: string;
  hotkey?: string;
  danger?: boolean;
}

export type TrayMenuEntry = TrayMenuSeparator | TrayMenuAction;

export interface TrayMenuProps {
  items: readonly TrayMenuEntry[];
  onAction: (action: string) => void;
  brand?: string;
  version?: string;
  /** Language of the accessible name; default "zh". */
  lang?: string;
}

function isSeparator(entry: TrayMenuEntry): entry is TrayMenuSeparator {
  return Object.hasOwn(entry, 'sep');
}

export function TrayMenu({ items, onAction, brand, version, lang = 'zh' }: TrayMenuProps) {
  return (
    <div className="ksk-traymenu" role="menu" aria-label={trayMenuName(lang)}>
      {brand ? (
        <div className="ksk-traymenu-brand">
          <span className="ksk-traymenu-mark" aria-hidden="true" />
          <span className="ksk-traymenu-name">{brand}</span>
          {version ? <span className="ksk-traymenu-ver">{version}</span> : null}
        </div>
      ) : null}
      {items.map((entry, i) =>
        isSeparator(entry) ? (
          <div key={`sep-${i}`} className="ksk-traymenu-sep" role="separator" />
        ) : (
          <div
            key={entry.action}
            className={entry.danger ? 'ksk-traymenu-item is-danger' : 'ksk-traymenu-item'}
            role="menuitem"
            data-action={entry.action}
            onClick={() => onAction(entry.action)}
          >
            <span className="ksk-traymenu-label">{entry.label}</span>
            {entry.hint ? <span className="ksk-traymenu-hint">{entry.hint}</span> : null}
            {entry.hotkey ? <span className="ksk-traymenu-hotkey">{entry.hotkey}</span> : null}
          </div>
        ),
      )}
    </div>
  );
}
