import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { UpdateDialog } from './UpdateDialog';
import type { UpdateSnapshot } from './update';

const noop = () => {};
const render = (snapshot: UpdateSnapshot, lang?: string) =>
  renderToStaticMarkup(<UpdateDialog snapshot={snapshot} lang={lang} onAccept={noop} onDismiss={noop} onRetry={noop} onInstall={noop} />);
const snap = (s: Partial<UpdateSnapshot>): UpdateSnapshot => ({ phase: 'offered', version: '1.2.0', notes: '', percent: 0, ...s });

describe('UpdateDialog content', () => {
  it('renders nothing while idle', () => {
    expect(render(snap({ phase: 'idle', version: null }))).toBe('');
  });

  it.each([
    {
      phase: 'offered' as const,
      s: { notes: 'Faster.\nFixes.' },
      lang: 'en',
      want: [
        '<dialog class="ksk-dialog ksk-update" tabindex="-1">',
        '<h3 class="ksk-dialog-title">New version 1.2.0</h3>',
        '<div class="ksk-dialog-body"><p class="ksk-update-notes">Faster.\nFixes.</p></div>',
        '<p class="ksk-update-status" aria-live="polite"></p>',
        '<div class="ksk-dialog-actions"><button type="button" class="ksk-btn ksk-btn-ghost">Later</button><button type="button" class="ksk-btn ksk-btn-primary">Update now</button></div>',
      ],
      not: ['ksk-update-progress'],
    },
    {
      phase: 'downloading' as const,
      s: { percent: 42, notes: 'hidden while downloading' },
      lang: 'en',
      want: [
        '<div class="ksk-update-progress" aria-hidden="true"><div class="ksk-update-bar" style="width:42%"></div></div>',
        '<p class="ksk-update-status" aria-live="polite">Downloading update… 42%</p>',
      ],
      not: ['ksk-dialog-actions', 'ksk-update-notes'],
    },
    {
      phase: 'ready' as const,
      s: { percent: 100 },
      lang: 'de',
      want: [
        'style="width:100%"',
        'Update geladen und bereit zur Installation.',
        '<div class="ksk-dialog-actions"><button type="button" class="ksk-btn ksk-btn-primary">Installieren und neu starten</button></div>',
      ],
      not: ['ksk-btn-ghost'],
    },
    {
      phase: 'error' as const,
      s: { percent: 30 },
      lang: 'es',
      want: [
        '<h3 class="ksk-dialog-title">Nueva versión 1.2.0</h3>',
        '<p class="ksk-update-status is-error" aria-live="polite">Error al descargar la actualización.</p>',
        '>Más tarde</button><button type="button" class="ksk-btn ksk-btn-primary">Reintentar</button>',
      ],
      not: ['ksk-update-progress'],
    },
  ])('$phase ($lang)', ({ phase, s, lang, want, not }) => {
    const html = render(snap({ phase, ...s }), lang);
    for (const w of want) expect(html).toContain(w);
    for (const n of not) expect(html).not.toContain(n);
  });

  it.each([
    [undefined, '发现新版本 1.2.0', '立即更新'],
    ['ja', '新しいバージョン 1.2.0', '今すぐアップデート'],
    ['fr', 'New version 1.2.0', 'Update now'],
  ])('language %s', (lang, title, accept) => {
    const html = render(snap({}), lang);
    expect(html).toContain(`>${title}</h3>`);
    expect(html).toContain(`>${accept}</button>`);
  });

  it('a title with no version ends with a blank', () => {
    expect(render(snap({ version: null }), 'en')).toContain('<h3 class="ksk-dialog-title">New version </h3>');
  });
});
