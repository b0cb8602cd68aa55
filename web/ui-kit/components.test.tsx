import { describe, expect, it, vi } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { WinHeader } from './WinHeader';
import { GeneralSettings, SegmentedControl, SettingRow } from './settings';
import { AboutPanel, type AboutLabels } from './AboutPanel';
import { TrayMenu } from './TrayMenu';
import { ABOUT_LINKS, DRAG_REGION_ATTR } from './config';
import { byClass, click, findAll, root, text } from './test-tree';

const noop = () => {};

describe('WinHeader', () => {
  it.each([
    { name: 'no maximise callback', props: {}, names: ['最小化', '关闭'] },
    { name: 'maximise', props: { onMaximize: noop }, names: ['最小化', '最大化', '关闭'] },
    { name: 'maximised', props: { onMaximize: noop, maximized: true }, names: ['最小化', '还原', '关闭'] },
    { name: 'English', props: { onMaximize: noop, lang: 'en' }, names: ['Minimize', 'Maximize', 'Close'] },
    { name: 'unknown language fr', props: { onMaximize: noop, lang: 'fr', maximized: true }, names: ['Minimize', 'Restore', 'Close'] },
    { name: 'German', props: { onMaximize: noop, lang: 'de', maximized: true }, names: ['Minimieren', 'Wiederherstellen', 'Schließen'] },
  ])('button set and names: $name', ({ props, names }) => {
    const tree = root(<WinHeader title="Orvane" onMinimize={noop} onClose={noop} {...props} />);
    const buttons = byClass(tree, 'ksk-winheader-btn');
    expect(buttons.map((b) => b.props['aria-label'])).toEqual(names);
    expect(buttons.map((b) => b.props.title)).toEqual(names);
    expect(buttons.every((b) => b.props.type === 'button')).toBe(true);
  });

  it('only the header and the title carry the drag marker; the restore icon swaps, the callback does not', () => {
    const calls: string[] = [];
    const cb = (name: string) => () => calls.push(name);
    const html = renderToStaticMarkup(
      <WinHeader title="Orvane" onMinimize={cb('min')} onMaximize={cb('max')} maximized onClose={cb('close')} />,
    );
    expect(html.match(new RegExp(DRAG_REGION_ATTR, 'g'))).toHaveLength(2);
    expect(html).toMatch(new RegExp(`^<header class="ksk-winheader" ${DRAG_REGION_ATTR}="">`));
    expect(html).toContain(`<span class="ksk-winheader-brand" ${DRAG_REGION_ATTR}="">Orvane</span>`);
    expect(html).toContain('M6 3.75h5.25a1 1 0 0 1 1 1V10');

    for (const maximized of [false, true]) {
      const tree = root(<WinHeader title="t" onMinimize={cb('min')} onMaximize={cb('max')} maximized={maximized} onClose={cb('close')} />);
      for (const b of byClass(tree, 'ksk-winheader-btn')) click(b);
      expect(byClass(tree, 'ksk-winheader-close')).toHaveLength(1);
    }
    expect(calls).toEqual(['min', 'max', 'close', 'min', 'max', 'close']);
  });
});

describe('SettingRow and SegmentedControl', () => {
  it('a row binds its label and shows the hint only when there is one', () => {
    expect(renderToStaticMarkup(<SettingRow label="Theme" htmlFor="x" hint="">c</SettingRow>)).toBe(
      '<div class="ksk-row ksk-setrow"><label class="ksk-label" for="x">Theme</label><div class="ksk-control">c</div></div>',
    );
    expect(renderToStaticMarkup(<SettingRow label="L" hint="h" />)).toContain('<p class="ksk-row-hint">h</p>');
  });

  it('marks pressed and disabled states; aria-disabled only while disabled; a pressed option fires again', () => {
    const onChange = vi.fn();
    const options = [
      { value: 'a', label: 'A' },
      { value: 'b', label: 'B', disabled: true },
      { value: 'c', label: 'C' },
    ];
    const enabled = root(<SegmentedControl value="a" options={options} onChange={onChange} ariaLabel="Pick" />);
    expect(enabled.props.role).toBe('group');
    expect(enabled.props['aria-label']).toBe('Pick');
    expect(renderToStaticMarkup(<SegmentedControl value="a" options={options} onChange={onChange} ariaLabel="Pick" />)).not.toContain(
      'aria-disabled',
    );
    const opts = byClass(enabled, 'ksk-seg-opt');
    expect(opts.map((o) => [o.props['aria-pressed'], o.props.disabled])).toEqual([
      [true, false],
      [false, true],
      [false, false],
    ]);
    click(opts[0]);
    click(opts[2]);
    expect(onChange.mock.calls).toEqual([['a'], ['c']]);

    const off = root(<SegmentedControl value="c" options={options} onChange={onChange} ariaLabel="Pick" disabled />);
    expect(off.props['aria-disabled']).toBe(true);
    expect(byClass(off, 'ksk-seg-opt').every((o) => o.props.disabled === true)).toBe(true);
  });
});

describe('GeneralSettings', () => {
  it.each([
    { lang: 'de', texts: ['Erscheinungsbild', 'Sprache'], themes: ['System', 'Hell', 'Dunkel'] },
    { lang: 'zh', texts: ['主题', '语言'], themes: ['跟随系统', '浅色', '深色'] },
    { lang: 'fr', texts: ['Theme', 'Language'], themes: ['System', 'Light', 'Dark'] },
  ])('texts in $lang; languages always by their own names', ({ lang, texts, themes }) => {
    const tree = root(<GeneralSettings lang={lang} onLang={noop} theme="dark" onTheme={noop} />);
    expect(byClass(tree, 'ksk-label').map(text)).toEqual(texts);
    expect(byClass(tree, 'ksk-seg-opt').map(text)).toEqual(themes);
    expect(findAll(tree, (n) => n.type === 'option').map(text)).toEqual(['中文', 'English', 'Deutsch', '日本語', 'Español']);
    const select = byClass(tree, 'ksk-select')[0];
    expect(select.props['aria-label']).toBe(texts[1]);
  });

  it('offers only known codes of langs in their order; passes theme and language choices on', () => {
    const onTheme = vi.fn();
    const onLang = vi.fn();
    const tree = root(<GeneralSettings lang="en" onLang={onLang} theme="light" onTheme={onTheme} langs={['fr', 'es', 'toString', 'en']} />);
    expect(findAll(tree, (n) => n.type === 'option').map((o) => o.props.value)).toEqual(['es', 'en']);
    const opts = byClass(tree, 'ksk-seg-opt');
    expect(opts.map((o) => o.props['aria-pressed'])).toEqual([false, true, false]);
    click(opts[1]); // already pressed: fires again
    click(opts[2]);
    expect(onTheme.mock.calls).toEqual([['light'], ['dark']]);
    const select = byClass(tree, 'ksk-select')[0];
    (select.props.onChange as (e: unknown) => void)({ target: { value: 'es' } });
    expect(onLang).toHaveBeenCalledWith('es');

    const off = root(<GeneralSettings lang="en" onLang={onLang} theme="light" onTheme={onTheme} disabled />);
    expect(byClass(off, 'ksk-select')[0].props.disabled).toBe(true);
    expect(byClass(off, 'ksk-seg')[0].props['aria-disabled']).toBe(true);
  });
});

describe('AboutPanel', () => {
  const labels: AboutLabels = {
    appName: 'Application',
    version: 'Version',
    checkUpdate: 'Check for updates',
    checking: 'Checking…',
    terms: 'Terms',
    privacy: 'Privacy',
    contact: 'Contact',
    report: 'Report a problem',
  };
  const versionRow = (tree: ReturnType<typeof root>) => byClass(tree, 'ksk-version')[0];

  it.each([
    { name: 'version and button', props: { version: '0.9.8', onUpdateCheck: noop }, num: 'v0.9.8', button: 'Check for updates', disabled: false },
    { name: 'empty version', props: { version: '', onUpdateCheck: noop }, num: '\u2026', button: 'Check for updates', disabled: false },
    { name: 'checking', props: { version: '1.0', onUpdateCheck: noop, checking: true }, num: 'v1.0', button: 'Checking…', disabled: true },
    { name: 'no check callback', props: { version: '1.0' }, num: 'v1.0', button: null, disabled: false },
    { name: 'update hidden', props: { version: '1.0', onUpdateCheck: noop, updateHidden: true }, num: null, button: null, disabled: false },
  ])('version row: $name', ({ props, num, button, disabled }) => {
    const tree = root(<AboutPanel labels={labels} appName="Orvane" onOpenUrl={noop} reportSubject="s" {...props} />);
    const row = versionRow(tree);
    const nums = byClass(row, 'ksk-version-num');
    expect(nums.length ? text(nums[0]) : null).toBe(num);
    const btns = byClass(row, 'ksk-btn');
    expect(btns.length ? text(btns[0]) : null).toBe(button);
    if (btns.length) expect(btns[0].props.disabled).toBe(disabled);
  });

  it('link rows open their targets; the report subject is a URI component', () => {
    const onOpenUrl = vi.fn();
    const onUpdateCheck = vi.fn();
    const tree = root(
      <AboutPanel labels={labels} appName="Orvane" version="1" onOpenUrl={onOpenUrl} onUpdateCheck={onUpdateCheck} reportSubject="Orvane Problem Report 报告+&" />,
    );
    const links = byClass(tree, 'ksk-about-link');
    expect(links.map((l) => text(byClass(l, 'ksk-about-label')[0]))).toEqual(['Terms', 'Privacy', 'Contact', 'Report a problem']);
    expect(links.every((l) => l.props.type === 'button' && byClass(l, 'ksk-ext').length === 1)).toBe(true);
    links.forEach(click);
    expect(onOpenUrl.mock.calls.map((c) => c[0])).toEqual([
      ABOUT_LINKS.terms,
      ABOUT_LINKS.privacy,
      `mailto:${ABOUT_LINKS.support}`,
      `mailto:${ABOUT_LINKS.support}?subject=Orvane%20Problem%20Report%20%E6%8A%A5%E5%91%8A%2B%26`,
    ]);
    click(byClass(tree, 'ksk-btn')[0]);
    expect(onUpdateCheck).toHaveBeenCalledTimes(1);
    expect(text(byClass(tree, 'ksk-about-head')[0])).toBe('ApplicationOrvane');
  });

  it.each([
    { name: 'label and callback', extra: { openLogs: 'Log folder' }, cb: true, row: 'Log folder' },
    { name: 'own button text', extra: { openLogs: 'Log folder', openLogsBtn: 'Open' }, cb: true, row: 'Open' },
    { name: 'callback without label', extra: {}, cb: true, row: null },
    { name: 'empty label', extra: { openLogs: '' }, cb: true, row: null },
    { name: 'label without callback', extra: { openLogs: 'Log folder' }, cb: false, row: null },
  ])('log row: $name', ({ extra, cb, row }) => {
    const onOpenLogs = vi.fn();
    const tree = root(
      <AboutPanel labels={{ ...labels, ...extra }} appName="O" version="1" onOpenUrl={noop} reportSubject="" onOpenLogs={cb ? onOpenLogs : undefined} />,
    );
    const rows = byClass(tree, 'ksk-about-row');
    expect(rows).toHaveLength(row ? 2 : 1);
    if (row) {
      const btn = byClass(rows[1], 'ksk-btn')[0];
      expect(text(btn)).toBe(row);
      click(btn);
      expect(onOpenLogs).toHaveBeenCalledTimes(1);
    }
  });

  it('the hint closes the card only when there is one', () => {
    const withHint = root(<AboutPanel labels={{ ...labels, aboutHint: 'Hi' }} appName="O" version="1" onOpenUrl={noop} reportSubject="" />);
    const body = byClass(withHint, 'ksk-about-body')[0];
    const last = body.children.at(-1);
    expect(typeof last === 'object' ? last.props.className : last).toBe('ksk-about-hint');
    const without = root(<AboutPanel labels={labels} appName="O" version="1" onOpenUrl={noop} reportSubject="" />);
    expect(byClass(without, 'ksk-about-hint')).toHaveLength(0);
  });
});

describe('TrayMenu', () => {
  it('renders items, separators and the optional header; clicks report the action', () => {
    const onAction = vi.fn();
    const tree = root(
      <TrayMenu
        items={[{ action: 'a', label: 'Alpha', hint: 'h', hotkey: 'Ctrl+A' }, { sep: true }, { action: 'b', label: 'Beta', danger: true }]}
        onAction={onAction}
        brand="Orvane"
        version="0.9.8"
        lang="de"
      />,
    );
    expect(tree.props.role).toBe('menu');
    expect(tree.props['aria-label']).toBe('Menü');
    expect(tree.children.map((c) => (typeof c === 'string' ? c : c.props.className))).toEqual([
      'ksk-traymenu-brand',
      'ksk-traymenu-item',
      'ksk-traymenu-sep',
      'ksk-traymenu-item is-danger',
    ]);
    expect(byClass(tree, 'ksk-traymenu-mark')[0].props['aria-hidden']).toBe('true');
    expect(text(byClass(tree, 'ksk-traymenu-ver')[0])).toBe('0.9.8');
    const items = byClass(tree, 'ksk-traymenu-item');
    expect(items.map((i) => [i.props.role, i.props['data-action'], i.props.tabIndex])).toEqual([
      ['menuitem', 'a', undefined],
      ['menuitem', 'b', undefined],
    ]);
    expect(byClass(items[0], 'ksk-traymenu-hint').map(text)).toEqual(['h']);
    expect(byClass(items[0], 'ksk-traymenu-hotkey').map(text)).toEqual(['Ctrl+A']);
    items.forEach(click);
    expect(onAction.mock.calls).toEqual([['a'], ['b']]);
    expect(byClass(tree, 'ksk-traymenu-sep')[0].props.onClick).toBeUndefined();
  });

  it.each([
    [undefined, '菜单'],
    ['en', 'Tray menu'],
    ['ja', 'メニュー'],
    ['es', 'Menú'],
    ['fr', 'Tray menu'],
  ])('accessible name for lang %s', (lang, name) => {
    const tree = root(<TrayMenu items={[]} onAction={noop} lang={lang} />);
    expect(tree.props['aria-label']).toBe(name);
    expect(byClass(tree, 'ksk-traymenu-brand')).toHaveLength(0);
  });
});
