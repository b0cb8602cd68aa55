// The modal update dialog over the controller's snapshot. It always leaves a way out, and never
// vanishes while a phase still shows: Escape is taken on keydown for the whole page while the
// dialog is open (so neither the browser's own close-on-Escape nor the page's Escape handlers act
// behind the modal), and a dialog closed behind its back is opened again.
import { useEffect, useRef, type SyntheticEvent } from 'react';
import { updateTexts } from './texts';
import type { UpdateSnapshot } from './update';

export interface UpdateDialogProps {
  snapshot: UpdateSnapshot;
  /** Default "zh"; a code without texts shows English. */
  lang?: string;
  onAccept: () => void;
  onDismiss: () => void;
  onRetry: () => void;
  onInstall: () => void;
}

export function UpdateDialog({ snapshot, lang = 'zh', onAccept, onDismiss, onRetry, onInstall }: UpdateDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const { phase, version, notes, percent } = snapshot;
  const shown = phase !== 'idle';
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;

  useEffect(() => {
    const d = ref.current;
    if (!shown || !d) return;
    if (!d.open) {
      try {
        d.showModal();
      } catch {
        // Not connected or already open non-modally: nothing better to do.
      }
    }
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || !d.open) return;
      e.preventDefault();
      e.stopPropagation();
      const p = phaseRef.current;
      if (p === 'offered' || p === 'error') dismissRef.current();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      if (d.open) {
        try {
          d.close();
        } catch {
          // already gone
        }
      }
    };
  }, [shown]);

  // When the buttons of a phase go away with the focus, keep the focus in the dialog.
  useEffect(() => {
    const d = ref.current;
    if (d && d.open && !d.contains(document.activeElement)) d.focus();
  }, [phase]);

  if (!shown) return null;
  const t = updateTexts(lang);
  const dismissable = phase === 'offered' || phase === 'error';

  const onCancel = (e: SyntheticEvent<HTMLDialogElement>) => {
    e.preventDefault();
    if (dismissable) onDismiss();
  };
  const onClose = () => {
    const d = ref.current;
    if (d && !d.open && d.isConnected && phaseRef.current !== 'idle') {
      try {
        d.showModal();
      } catch {
        // ignore
      }
    }
  };

  let status: string | null = null;
  if (phase === 'downloading') status = t.downloading(percent);
  else if (phase === 'ready') status = t.ready;
  else if (phase === 'error') status = t.error;

  return (
    <dialog ref={ref} className="ksk-dialog ksk-update" tabIndex={-1} onCancel={onCancel} onClose={onClose}>
      <h3 className="ksk-dialog-title">{t.title(version ?? '')}</h3>
      {phase === 'offered' && notes ? (
        <div className="ksk-dialog-body">
          <p className="ksk-update-notes">{notes}</p>
        </div>
      ) : null}
      {phase === 'downloading' || phase === 'ready' ? (
        <div className="ksk-update-progress" aria-hidden="true">
          <div className="ksk-update-bar" style={{ width: `${percent}%` }} />
        </div>
      ) : null}
      <p className={phase === 'error' ? 'ksk-update-status is-error' : 'ksk-update-status'} aria-live="polite">
        {status}
      </p>
      {phase === 'offered' ? (
        <div className="ksk-dialog-actions">
          <button type="button" className="ksk-btn ksk-btn-ghost" onClick={() => onDismiss()}>
            {t.later}
          </button>
          <button type="button" className="ksk-btn ksk-btn-primary" onClick={() => onAccept()}>
            {t.installNow}
          </button>
        </div>
      ) : null}
      {phase === 'error' ? (
        <div className="ksk-dialog-actions">
          <button type="button" className="ksk-btn ksk-btn-ghost" onClick={() => onDismiss()}>
            {t.later}
          </button>
          <button type="button" className="ksk-btn ksk-btn-primary" onClick={() => onRetry()}>
            {t.retry}
          </button>
        </div>
      ) : null}
      {phase === 'ready' ? (
        <div className="ksk-dialog-actions">
          <button type="button" className="ksk-btn ksk-btn-primary" onClick={() => onInstall()}>
            {t.install}
          </button>
        </div>
      ) : null}
    </dialog>
  );
}
