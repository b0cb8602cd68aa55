// The title bar of a frameless window: the title as drag region, then the window buttons.
import { DRAG_REGION_PROPS } from './config';
import { CloseIcon, MaximizeIcon, MinimizeIcon, RestoreIcon } from './icons';
import { textsFor, WINHEADER_TEXTS } from './texts';

export interface WinHeaderProps {
  title: string;
  /** Language code of the buttons' names; default "zh". */
  lang?: string;
  onMinimize: () => void;
  /** Without it there is no maximise/restore button. */
  onMaximize?: () => void;
  /** Only swaps the icon and name of the maximise button. */
  maximized?: boolean;
  onClose: () => void;
}

export function WinHeader({ title, lang = 'zh', onMinimize, onMaximize, maximized = false, onClose }: WinHeaderProps) {
  const t = textsFor(WINHEADER_TEXTS, lang);
  const maxName = maximized ? t.restore : t.maximize;
  return (
    <header className="ksk-winheader" {...DRAG_REGION_PROPS}>
      <span className="ksk-winheader-brand" {...DRAG_REGION_PROPS}>
        {title}
      </span>
      <div className="ksk-winheader-controls">
        <button type="button" className="ksk-winheader-btn" aria-label={t.minimize} title={t.minimize} onClick={() => onMinimize()}>
          <MinimizeIcon />
        </button>
        {onMaximize ? (
          <button type="button" className="ksk-winheader-btn" aria-label={maxName} title={maxName} onClick={() => onMaximize()}>
            {maximized ? <RestoreIcon /> : <MaximizeIcon />}
          </button>
        ) : null}
        <button
          type="button"
          className="ksk-winheader-btn ksk-winheader-close"
          aria-label={t.close}
          title={t.close}
          onClick={() => onClose()}
        >
          <CloseIcon />
        </button>
      </div>
    </header>
  );
}
