import { describe, expect, it } from 'vitest';
import { TreeStore, type ChildrenPage } from './store';
import {
  driveOf,
  drivePickPath,
  progressPercent,
  ScanFlow,
  type DriveInfo,
  type FlowRenderer,
  type ScanEvent,
} from './scanFlow';

// ---- fakes ------------------------------------------------------------------------------------

interface Call {
  cmd: string;
  args?: Record<string, unknown>;
}

/** A back end in miniature: its own epoch, refusals by command, deferred replies on request. */
class FakeBackEnd {
  calls: Call[] = [];
  epoch = 0;
  root = '/data';
  drives: DriveInfo[] = [
    { letter: '/', kind: '本地磁盘', label: '', total: 1000, free: 400 },
    { letter: '/data', kind: '本地磁盘', label: 'data', total: 5000, free: 1000 },
  ];
  refuse = new Map<string, string>();
  smoke = false;
  rules: unknown = [];
  held: { resolve: () => void }[] = [];
  holdPages = false;

  invoke = (cmd: string, args?: Record<string, unknown>): Promise<unknown> => {
    this.calls.push(args === undefined ? { cmd } : { cmd, args });
    const refusal = this.refuse.get(cmd);
    if (refusal !== undefined) {
      this.refuse.delete(cmd);
      return Promise.reject(refusal);
    }
    switch (cmd) {
      case 'is_smoke_mode':
        return Promise.resolve(this.smoke);
      case 'load_user_rules':
        return Promise.resolve(this.rules);
      case 'list_drives':
        return Promise.resolve(this.drives);
      case 'list_children': {
        const a = args as { epoch: number; idx: number };
        if (this.epoch === 0) return Promise.reject('尚无扫描树（未开始扫描）');
        if (a.epoch !== this.epoch) return Promise.reject(`代次不匹配: 请求 ${a.epoch} 当前 ${this.epoch}`);
        const page: ChildrenPage = {
          epoch: this.epoch, idx: a.idx, path: a.idx === 0 ? this.root : `${this.root}/sub${a.idx}`,
          s: 100, files: 1, dirs: 1, done: false, denied: false, timed_out: false,
          items: [{ n: 'sub1', d: true, s: 60, idx: 1, done: false }, { n: 'a.txt', d: false, s: 40 }],
        };
        if (!this.holdPages) return Promise.resolve(page);
        return new Promise((resolve) => this.held.push({ resolve: () => resolve(page) }));
      }
      default:
        return Promise.resolve(null);
    }
  };

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

function fakeRenderer() {
  const log: string[] = [];
  const r: FlowRenderer & { log: string[]; expanded: Set<string> } = {
    store: new TreeStore(),
    expanded: new Set<string>(),
    log,
    resetExpansion() {
      log.push('resetExpansion');
      this.expanded.clear();
    },
    resetView() {
      log.push('resetView');
    },
    setDriveInfo(used, free) {
      log.push(`drive ${used} ${free}`);
    },
    setUserRules(rules) {
      log.push(`rules ${rules.length}`);
    },
    dataChanged() {
      log.push('dataChanged');
    },
  };
  return r;
}

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r));
}

function setup(opts: { hasHost?: boolean } = {}) {
  const back = new FakeBackEnd();
  const clock = { t: 0 };
  const view = { welcome: true, addr: '', renders: 0 };
  const flow = new ScanFlow({
    invoke: back.invoke,
    hasHost: opts.hasHost ?? true,
    now: () => clock.t,
    view: {
      render: () => view.renders++,
      hideWelcome: () => (view.welcome = false),
      setAddress: (p) => (view.addr = p),
    },
  });
  const renderer = fakeRenderer();
  flow.renderer = renderer;
  return { back, clock, view, flow, renderer };
}

// ---- event sequences --------------------------------------------------------------------------

type Step =
  | { at: number }
  | { ev: ScanEvent }
  | { scan: string; backEpoch?: number }
  /** Enter in the address box holding this text. */
  | { enter: string }
  | { refuse: string; text: string };

interface Case {
  name: string;
  steps: Step[];
  smoke?: boolean;
  expect: {
    curEpoch: number;
    scanning: boolean;
    status: string;
    statusP?: string;
    pct: number;
    progressText: string;
    progressDone?: boolean;
    /** Every call, as "cmd" or "cmd epoch/idx" for list_children; debug_log with its message. */
    calls?: string[];
    welcome?: boolean;
    root?: string | null;
    paused?: boolean;
  };
}

const prog = (epoch: number, extra: Partial<ScanEvent> = {}): ScanEvent => ({
  t: 'progress', epoch, bytes: 0, files: 0, dirs: 0, done_dirs: 0, total_dirs: 0, cur: '', ...extra,
});
const done = (epoch: number): ScanEvent => ({ t: 'done', epoch, bytes: 100, files: 3, dirs: 2, elapsed_ms: 900 });
const pause = (epoch: number, paused = true): ScanEvent => ({ t: 'pause', epoch, paused });

const CASES: Case[] = [
  {
    name: 'start: scan view, drive lookup and the root page',
    steps: [{ scan: '/data', backEpoch: 1 }, { ev: { t: 'start', epoch: 1, path: '/data' } }],
    expect: {
      curEpoch: 1, scanning: true, status: 'status.scanning', statusP: '/data', pct: 0, progressText: '0%',
      calls: ['start_scan', 'list_drives', 'list_children 1/0'], welcome: false, root: '/data',
    },
  },
  {
    name: 'a start of another epoch is taken (the back end numbers its scans)',
    steps: [{ ev: { t: 'start', epoch: 7, path: '/data' } }],
    expect: { curEpoch: 7, scanning: true, status: 'status.scanning', pct: 0, progressText: '0%', root: '/data' },
  },
  {
    name: 'adoption by progress: follows, status with the ellipsis, the root page builds the tree',
    steps: [{ at: 5000 }, { ev: prog(3, { done_dirs: 5, total_dirs: 10 }) }],
    expect: {
      curEpoch: 3, scanning: true, status: 'status.scanning', statusP: '\u2026', pct: 0, progressText: '0%',
      calls: ['list_children 3/0'], welcome: false, root: '/data',
    },
  },
  {
    name: 'adoption by done: idle, status and percent unchanged, tree built',
    steps: [{ ev: done(2) }],
    expect: {
      curEpoch: 2, scanning: false, status: 'status.ready', pct: 0, progressText: '0%',
      calls: ['list_children 2/0'], welcome: false, root: '/data',
    },
  },
  {
    name: 'an older epoch is never adopted',
    steps: [{ ev: { t: 'start', epoch: 4, path: '/data' } }, { ev: done(4) }, { at: 1000 }, { ev: prog(3) }],
    expect: { curEpoch: 4, scanning: false, status: 'status.done', pct: 100, progressText: '100%', progressDone: true },
  },
  {
    name: 'a foreign progress or done while following is dropped',
    steps: [
      { ev: { t: 'start', epoch: 1, path: '/data' } },
      { at: 20000 },
      { ev: prog(2) },
      { ev: done(2) },
    ],
    expect: { curEpoch: 1, scanning: true, status: 'status.scanning', statusP: '/data', pct: 0, progressText: '0%' },
  },
  {
    name: 'refused start: error status, the epoch it had, the tree stays browsable',
    steps: [
      { scan: '/data', backEpoch: 1 },
      { ev: { t: 'start', epoch: 1, path: '/data' } },
      { ev: done(1) },
      { refuse: 'start_scan', text: '路径不存在: /nope' },
      { scan: '/nope' },
    ],
    expect: { curEpoch: 1, scanning: false, status: 'err.scanStart', pct: 100, progressText: '100%', root: '/data' },
  },
  {
    name: 'refused start while following: the replaced scan\'s cancel keeps the error on screen',
    steps: [
      { scan: '/data', backEpoch: 1 },
      { ev: { t: 'start', epoch: 1, path: '/data' } },
      { refuse: 'start_scan', text: '路径不存在: /nope' },
      { scan: '/nope' },
      { ev: { t: 'cancel', epoch: 1, bytes: 1, files: 1, dirs: 1, elapsed_ms: 9 } },
    ],
    expect: { curEpoch: 1, scanning: false, status: 'err.scanStart', pct: 0, progressText: '', root: '/data' },
  },
  {
    name: 'refused start with another text: the generic error',
    steps: [{ refuse: 'start_scan', text: 'boom' }, { scan: '/data' }],
    expect: {
      curEpoch: 0, scanning: false, status: 'err.generic', pct: 0, progressText: '0%',
      calls: ['start_scan', 'debug_log start_scan failed for /data: boom'],
    },
  },
  {
    name: 'progress gate: 449 ms after the last taken one is ignored, 450 ms is taken',
    steps: [
      { ev: { t: 'start', epoch: 1, path: '/x' } },
      { at: 3000 }, { ev: prog(1) }, // 2 %
      { at: 3449 }, { ev: prog(1, { bytes: 1, done_dirs: 1, total_dirs: 1 }) },
      { at: 6000 }, { ev: prog(1) }, // taken: 4 %
    ],
    expect: { curEpoch: 1, scanning: true, status: 'status.scanning', pct: 4, progressText: '4%' },
  },
  {
    name: 'time part alone stops at 20 % until done',
    steps: [
      { ev: { t: 'start', epoch: 1, path: '/x' } },
      { at: 60000 }, { ev: prog(1, { bytes: 10, done_dirs: 9, total_dirs: 10 }) },
    ],
    expect: { curEpoch: 1, scanning: true, status: 'status.scanning', pct: 20, progressText: '20%' },
  },
  {
    name: 'bytes and folders parts on a known drive; the smaller counts',
    steps: [
      { ev: { t: 'start', epoch: 1, path: '/data/logs' } },
      { at: 1000 }, { ev: prog(1, { bytes: 2000, done_dirs: 3, total_dirs: 4 }) },
    ],
    // drive /data: used 4000 → bytes part 50, folders 75 → 50.
    expect: { curEpoch: 1, scanning: true, status: 'status.scanning', pct: 50, progressText: '50%' },
  },
  {
    name: 'percent never goes back within a scan',
    steps: [
      { ev: { t: 'start', epoch: 1, path: '/data' } },
      { at: 1000 }, { ev: prog(1, { bytes: 3000, done_dirs: 9, total_dirs: 10 }) },
      { at: 2000 }, { ev: prog(1, { bytes: 3000, done_dirs: 1, total_dirs: 10 }) },
    ],
    expect: { curEpoch: 1, scanning: true, status: 'status.scanning', pct: 75, progressText: '75%' },
  },
  {
    name: 'done: 100 %, refresh of the root, no smoke answer outside smoke mode',
    steps: [{ ev: { t: 'start', epoch: 1, path: '/data' } }, { ev: done(1) }],
    expect: {
      curEpoch: 1, scanning: false, status: 'status.done', pct: 100, progressText: '100%', progressDone: true,
      calls: ['list_drives', 'list_children 1/0', 'list_children 1/0'],
    },
  },
  {
    name: 'done in smoke mode: sampled log lines and smoke_done with the whole payload',
    smoke: true,
    steps: [{ ev: { t: 'start', epoch: 1, path: '/data' } }, { ev: done(1) }],
    expect: {
      curEpoch: 1, scanning: false, status: 'status.done', pct: 100, progressText: '100%', progressDone: true,
      calls: [
        // ev:start is line 1, start: line 2, ev:done line 3, done: line 4.
        'list_drives', 'list_children 1/0', 'debug_log 2|start: /data', 'list_children 1/0',
        'debug_log 4|done: children=2 dirs=1 rootSize=100', 'smoke_done',
      ],
    },
  },
  {
    name: 'cancel: empty progress text, bar at 0, canceled',
    steps: [
      { ev: { t: 'start', epoch: 1, path: '/x' } },
      { at: 9000 }, { ev: prog(1) },
      { ev: { t: 'cancel', epoch: 1, bytes: 1, files: 1, dirs: 1, elapsed_ms: 9 } },
    ],
    expect: { curEpoch: 1, scanning: false, status: 'status.canceled', pct: 0, progressText: '', progressDone: false },
  },
  {
    name: 'a blank path does nothing, not even cancel',
    steps: [{ ev: { t: 'start', epoch: 1, path: '/x' } }, { scan: '   ' }],
    expect: { curEpoch: 1, scanning: true, status: 'status.scanning', pct: 0, progressText: '0%', calls: ['list_drives', 'list_children 1/0'] },
  },
  {
    name: 'a new scan while following cancels the old one and predicts the next epoch',
    steps: [{ scan: '/x', backEpoch: 1 }, { ev: { t: 'start', epoch: 1, path: '/x' } }, { scan: ' /y ', backEpoch: 2 }],
    expect: {
      curEpoch: 2, scanning: false, status: 'status.scanning', pct: 0, progressText: '0%',
      calls: ['start_scan', 'list_drives', 'list_children 1/0', 'cancel_scan', 'start_scan'],
    },
  },
  {
    name: 'a page loaded again while its scan is paused comes back paused (start, pause, latest progress)',
    steps: [{ ev: { t: 'start', epoch: 1, path: '/data' } }, { ev: pause(1) }, { at: 1000 }, { ev: prog(1) }],
    expect: { curEpoch: 1, scanning: true, status: 'status.scanning', pct: 1, progressText: '1%', paused: true },
  },
  {
    name: 'a resume clears the pause; a new scan view starts unpaused',
    steps: [{ ev: { t: 'start', epoch: 1, path: '/data' } }, { ev: pause(1) }, { ev: pause(1, false) }],
    expect: { curEpoch: 1, scanning: true, status: 'status.scanning', pct: 0, progressText: '0%', paused: false },
  },
  {
    name: 'a paused scan replaced by a new one: the new one is not paused',
    steps: [{ ev: { t: 'start', epoch: 1, path: '/data' } }, { ev: pause(1) }, { ev: { t: 'start', epoch: 2, path: '/x' } }],
    expect: { curEpoch: 2, scanning: true, status: 'status.scanning', pct: 0, progressText: '0%', paused: false },
  },
  {
    name: 'a pause of another scan, or of one that has ended, changes nothing',
    steps: [{ ev: { t: 'start', epoch: 1, path: '/data' } }, { ev: pause(2) }, { ev: done(1) }, { ev: pause(1) }],
    expect: { curEpoch: 1, scanning: false, status: 'status.done', pct: 100, progressText: '100%', paused: false },
  },
  {
    name: 'a start event that is not ours after a refused start is taken',
    steps: [
      { refuse: 'start_scan', text: '路径不存在: /nope' }, { scan: '/nope' },
      { scan: '/data', backEpoch: 1 }, { ev: { t: 'start', epoch: 1, path: '/data' } },
    ],
    expect: { curEpoch: 1, scanning: true, status: 'status.scanning', pct: 0, progressText: '0%', root: '/data' },
  },
];

function describeCall(c: Call): string {
  if (c.cmd === 'list_children') return `list_children ${c.args?.epoch}/${c.args?.idx}`;
  if (c.cmd === 'debug_log') return `debug_log ${c.args?.msg}`;
  return c.cmd;
}

async function play({ back, clock, flow }: ReturnType<typeof setup>, steps: readonly Step[]): Promise<void> {
  for (const step of steps) {
    if ('at' in step) clock.t = step.at;
    else if ('ev' in step) {
      if (step.ev.epoch > back.epoch) back.epoch = step.ev.epoch;
      flow.handleHostEvent(step.ev);
    } else if ('scan' in step) {
      const p = flow.startScan(step.scan);
      if (step.backEpoch !== undefined) back.epoch = step.backEpoch;
      await p;
    } else if ('enter' in step) await flow.scanAddress(step.enter);
    else back.refuse.set(step.refuse, step.text);
    await settle();
  }
}

describe('scan flow: event sequences', () => {
  it.each(CASES)('$name', async (c) => {
    const s = setup();
    const { back, view, flow, renderer } = s;
    flow.smoke = c.smoke ?? false;
    await play(s, c.steps);
    const e = c.expect;
    expect({
      curEpoch: flow.curEpoch, scanning: flow.scanning, status: flow.status.key,
      pct: flow.pct, progressText: flow.progressText,
    }).toEqual({ curEpoch: e.curEpoch, scanning: e.scanning, status: e.status, pct: e.pct, progressText: e.progressText });
    if (e.statusP !== undefined) expect(flow.status.params?.p).toBe(e.statusP);
    if (e.progressDone !== undefined) expect(flow.progressDone).toBe(e.progressDone);
    if (e.calls) expect(back.calls.map(describeCall)).toEqual(e.calls);
    if (e.welcome !== undefined) expect(view.welcome).toBe(e.welcome);
    if (e.paused !== undefined) expect(flow.paused).toBe(e.paused);
    if (e.root !== undefined) {
      const root = renderer.store.get(renderer.store.rootIdx);
      expect(root ? root.name : null).toBe(e.root);
      if (root) expect(root.loaded).toBe(true);
    }
  });

  it('smoke_done carries the complete done payload', async () => {
    const { back, flow } = setup();
    flow.smoke = true;
    back.epoch = 1;
    flow.onScanEvent({ t: 'start', epoch: 1, path: '/data' });
    const payload = done(1);
    flow.onScanEvent(payload);
    await settle();
    expect(back.calls.find((c) => c.cmd === 'smoke_done')?.args).toEqual({ stats: payload });
  });

  it('smoke log sends every 500th line plus the start and done lines', () => {
    const { back, flow } = setup();
    flow.smoke = true;
    for (let i = 0; i < 1000; i++) flow.smokeLog('ev:progress');
    flow.smokeLog('start: /x');
    expect(back.calls.map(describeCall)).toEqual(['debug_log 500|ev:progress', 'debug_log 1000|ev:progress', 'debug_log 1001|start: /x']);
    flow.smoke = false;
    flow.smokeLog('start: /y');
    expect(back.calls).toHaveLength(3);
  });

  it('events before the renderer exists are ignored', () => {
    const { flow } = setup();
    flow.renderer = undefined;
    flow.onScanEvent({ t: 'start', epoch: 1, path: '/x' });
    expect(flow.curEpoch).toBe(0);
    expect(flow.scanning).toBe(false);
  });

  it('a page reply whose epoch is no longer current at arrival is dropped', async () => {
    const { back, flow, renderer } = setup();
    back.epoch = 1;
    back.holdPages = true;
    flow.onScanEvent({ t: 'start', epoch: 1, path: '/data' });
    await settle();
    expect(back.held).toHaveLength(1);
    back.epoch = 2;
    back.root = '/other';
    flow.onScanEvent({ t: 'start', epoch: 2, path: '/other' });
    back.held[0].resolve(); // the epoch-1 page arrives late
    await settle();
    expect(renderer.store.get(0)?.loaded).toBe(false);
    back.held[1].resolve();
    await settle();
    expect(renderer.store.get(0)?.loaded).toBe(true);
    expect(renderer.store.get(0)?.name).toBe('/other');
  });

  it('a new scan view drops the selection, hover and zoom of the tree it replaces', async () => {
    const { back, flow, renderer } = setup();
    back.epoch = 1;
    flow.onScanEvent({ t: 'start', epoch: 1, path: '/data' });
    await settle();
    // Ids name a node index of one scan's tree; in the next tree "d0:f:a.txt" is another file.
    flow.selected = { item: { id: 'd0:f:a.txt', name: 'a.txt', size: 40 } };
    renderer.selectedId = 'd0:f:a.txt';
    renderer.hoverId = 'd1';
    back.epoch = 2;
    renderer.log.length = 0;
    flow.onScanEvent({ t: 'start', epoch: 2, path: '/other' });
    expect(renderer.log).toContain('resetView');
    expect(flow.selected).toBeNull();
    expect(renderer.selectedId).toBeUndefined();
    expect(renderer.hoverId).toBeUndefined();
  });

  it('refresh asks for the root and every expanded folder', async () => {
    const { back, flow, renderer } = setup();
    back.epoch = 1;
    flow.onScanEvent({ t: 'start', epoch: 1, path: '/data' });
    await settle();
    renderer.expanded.add('d1');
    renderer.expanded.add('d4');
    back.calls = [];
    flow.refreshPages();
    await settle();
    expect(back.calls.map(describeCall)).toEqual(['list_children 1/0', 'list_children 1/1', 'list_children 1/4']);
    expect(back.calls[0].args).toEqual({ epoch: 1, idx: 0, cap: 5000 });
  });

  it('drive info goes to the renderer for the longest matching mount point', async () => {
    const { back, flow, renderer } = setup();
    back.epoch = 1;
    flow.onScanEvent({ t: 'start', epoch: 1, path: '/data/x' });
    await settle();
    expect(flow.driveUsedBytes).toBe(4000);
    expect(renderer.log).toContain('drive 4000 1000');
  });

  it('a typed path is trimmed; a tile\'s folder goes with its node and its path as it is', async () => {
    const { back, flow } = setup();
    await flow.startScan('  /data  ');
    await flow.startScan('/data/same\uFFFD ', { epoch: 1, idx: 3 });
    expect(back.calls.filter((c) => c.cmd === 'start_scan').map((c) => c.args)).toEqual([
      { path: '/data' }, { path: '/data/same\uFFFD ', epoch: 1, idx: 3 },
    ]);
  });

  // The box shows the scan's path as text: lossy for a name that is not UTF-8, and a name may end
  // in a blank. By text alone (trimmed, the first name of that text) Enter could scan a namesake.
  const lossy = '/data/same\uFFFD ';
  const root = (epoch: number) => ({ path: lossy, epoch, idx: 0 });
  const start = (epoch: number, path = lossy): Step => ({ ev: { t: 'start', epoch, path } });
  it.each<{ name: string; steps: Step[]; sent: Record<string, unknown>[] }>([
    {
      name: 'the text the current scan put there goes with its root, untrimmed; edited text is typed',
      steps: [
        start(1), { enter: lossy }, start(2), { enter: lossy },
        { enter: '/data/same\uFFFD' }, { enter: ' /data/other ' },
      ],
      sent: [root(1), root(2), { path: '/data/same\uFFFD' }, { path: '/data/other' }],
    },
    {
      name: 'the text an earlier scan put there is typed',
      steps: [start(1, '/a'), start(2, '/b'), { enter: '/a' }],
      sent: [{ path: '/a' }],
    },
    {
      name: 'a scan followed without its start is not the one whose text the box shows',
      steps: [start(1), { ev: done(1) }, { ev: prog(2) }, { enter: lossy }],
      sent: [{ path: '/data/same\uFFFD' }],
    },
    {
      name: 'a page loaded again hears the start again: the root of that scan\'s epoch',
      steps: [start(7), { ev: done(7) }, { enter: lossy }],
      sent: [root(7)],
    },
    {
      name: 'after a refused start the scan on screen is still current: its root again',
      steps: [start(3), { ev: done(3) }, { refuse: 'start_scan', text: '路径不存在: x' }, { enter: lossy }, { enter: lossy }],
      sent: [root(3), root(3)],
    },
  ])('Enter in the address box: $name', async (c) => {
    const s = setup();
    await play(s, c.steps);
    expect(s.back.calls.filter((call) => call.cmd === 'start_scan').map((call) => call.args)).toEqual(c.sent);
  });

  it('without a host no page is fetched', async () => {
    const { back, flow } = setup({ hasHost: false });
    flow.onScanEvent({ t: 'start', epoch: 1, path: '/data' });
    await settle();
    expect(back.calls.map((c) => c.cmd)).not.toContain('list_children');
  });
});

describe('scan flow: start-up, preview and timers', () => {
  it('asks smoke mode, then user rules, then drives, each after the previous answer', async () => {
    const back = new FakeBackEnd();
    back.rules = [{ pattern: '/data/keep', state: 'red', reason: 'mine', action: 'keep' }];
    // Each entry: the command and how many calls were still unanswered when it was made.
    const order: string[] = [];
    let pending = 0;
    const invoke = (cmd: string, args?: Record<string, unknown>) => {
      order.push(`${cmd}${pending}`);
      pending++;
      return back.invoke(cmd, args).finally(() => pending--);
    };
    const flow = new ScanFlow({ invoke, hasHost: true, now: () => 0, view: { render() {}, hideWelcome() {}, setAddress() {} } });
    const renderer = fakeRenderer();
    flow.renderer = renderer;
    await flow.startup();
    expect(order).toEqual(['is_smoke_mode0', 'load_user_rules0', 'list_drives0']);
    expect(renderer.log).toContain('rules 1');
    expect(flow.drives.map((d) => d.letter)).toEqual(['/', '/data']);
  });

  it('an empty rule list or refusals change nothing', async () => {
    const { back, flow, renderer } = setup();
    back.refuse.set('is_smoke_mode', 'x');
    back.refuse.set('list_drives', 'x');
    flow.drives = [{ letter: '/old', kind: '', label: '', total: 1, free: 0 }];
    await flow.startup();
    expect(flow.smoke).toBe(false);
    expect(renderer.log.filter((l) => l.startsWith('rules'))).toEqual([]);
    expect(flow.drives.map((d) => d.letter)).toEqual(['/old']);
  });

  it('smoke mode start-up logs nothing until a start line', async () => {
    const { back, flow } = setup();
    back.smoke = true;
    await flow.startup();
    expect(flow.smoke).toBe(true);
    expect(flow.dbgCount).toBe(1);
    expect(back.calls.filter((c) => c.cmd === 'debug_log')).toEqual([]);
  });

  it('without a host: the demonstration tree, and a fed start turns it into a scan view', async () => {
    const { flow, view, renderer } = setup({ hasHost: false });
    const refused = (cmd: string) => Promise.reject(`no host (${cmd})`);
    (flow as unknown as { invoke: typeof refused }).invoke = refused;
    await flow.startup();
    const root = renderer.store.get(0)!;
    expect(view.welcome).toBe(false);
    expect(root.name).toBe('C:\\');
    expect(root.children.map((c) => [c.n, c.d, c.s])).toEqual([
      ['Windows', true, 0], ['Users', true, 0], ['Program Files', true, 0],
      ['pagefile.sys', false, 8.5e9], ['hiberfil.sys', false, 12e9], ['swapfile.sys', false, 5e8],
    ]);
    expect([root.size, root.files, root.dirs, root.loaded]).toEqual([141e9, 440000, 800000, true]);
    flow.onScanEvent({ t: 'start', epoch: 1, path: 'D:\\' });
    expect(renderer.store.get(0)!.name).toBe('D:\\');
    expect(flow.status).toEqual({ key: 'status.scanning', params: { p: 'D:\\' } });
  });

  it('heartbeat always, refresh only while scanning, heap line every 5 s while scanning', async () => {
    const { back, flow } = setup();
    const fns: { fn: () => void; ms: number }[] = [];
    const heapFlow = new ScanFlow({
      invoke: back.invoke, hasHost: true, now: () => 0,
      view: { render() {}, hideWelcome() {}, setAddress() {} },
      heap: () => ({ used: 50 * 1048576, limit: 4096 * 1048576 }),
    });
    heapFlow.renderer = flow.renderer;
    const stop = heapFlow.startTimers({
      setInterval: (fn, ms) => fns.push({ fn, ms }) - 1,
      clearInterval: (h) => (fns[h as number] = { fn: () => {}, ms: 0 }),
    });
    expect(fns.map((f) => f.ms)).toEqual([2000, 2000, 5000]);
    const tick = () => fns.forEach((f) => f.fn());
    tick();
    expect(back.names()).toEqual(['scan_heartbeat']);
    back.epoch = 1;
    heapFlow.onScanEvent({ t: 'start', epoch: 1, path: '/q' });
    await settle();
    back.calls = [];
    tick();
    await settle();
    expect(back.calls.map(describeCall)).toEqual(['list_children 1/0', 'scan_heartbeat', 'debug_log frontend heap used=50MB limit=4096MB']);
    stop();
    back.calls = [];
    tick();
    expect(back.calls).toEqual([]);
  });
});

describe('progress percent, drive match and drive pick', () => {
  it.each([
    // elapsed, bytes, used, done, total, last → percent
    [0, 0, 0, 0, 0, 0, 0],
    [15000, 0, 0, 0, 0, 0, 10],
    [30000, 0, 0, 0, 0, 0, 20],
    [90000, 0, 0, 9, 10, 0, 20],
    [0, 500, 1000, 3, 4, 0, 50],
    [0, 900, 1000, 1, 4, 0, 25],
    [0, 125, 1000, 1, 8, 0, 13], // 12.5 rounds up
    [0, 0, 1000, 1, 1, 37, 37],
    [0, 5000, 1000, 9, 4, 0, 100],
  ])('elapsed %i bytes %i/%i dirs %i/%i last %i → %i', (elapsedMs, bytes, driveUsed, doneDirs, totalDirs, lastShown, want) => {
    expect(progressPercent({ elapsedMs, bytes, driveUsed, doneDirs, totalDirs, lastShown })).toBe(want);
  });

  const drives: DriveInfo[] = [
    { letter: 'C:', kind: '', label: '', total: 10, free: 1 },
    { letter: '/', kind: '', label: '', total: 20, free: 2 },
    { letter: '/data', kind: '', label: '', total: 30, free: 3 },
    { letter: '/data/deep/', kind: '', label: '', total: 40, free: 4 },
    { letter: '/mnt/usb', kind: '', label: '', total: 50, free: 5 },
  ];
  it.each([
    ['c:\\Users', 'C:'],
    ['C:', 'C:'],
    ['D:\\', undefined],
    ['/data', '/data'],
    ['/data/x/y', '/data'],
    ['/database', '/'],
    ['/data/deep', '/data/deep/'],
    ['/data/deep/er', '/data/deep/'],
    ['/data/deeper', '/data'],
    ['/mnt/usb', '/mnt/usb'],
    ['/mnt', '/'],
    ['relative/path', undefined],
  ])('%s → %s', (path, want) => {
    expect(driveOf(path, drives)?.letter).toBe(want);
  });

  it('drive cards: a letter gets a backslash, a mount point stays', () => {
    expect(['C:', 'd:', '/', '/mnt/usb', '/media/a:b'].map(drivePickPath)).toEqual(['C:\\', 'd:\\', '/', '/mnt/usb', '/media/a:b']);
  });
});
