// Runs the real program in a private world: temporary HOME and XDG folders,
// its own D-Bus session bus, the X display of the surrounding xvfb-run.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { isDeepStrictEqual, promisify } from 'node:util';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Driver } from './webdriver.mjs';
import { refusingPort } from './media_server.mjs';

const execFileAsync = promisify(execFile);

// Runs a helper program (xdotool, python3, gdbus...) and gives its output. A
// helper that hangs is killed after `timeout` ms and fails its test, rather
// than keeping the test file's process alive after the test has timed out.
export function run(file, args, options = {}) {
  return execFileAsync(file, args, { timeout: 60_000, killSignal: 'SIGKILL', ...options });
}

export const BINARY = process.env.VEXA_E2E_BINARY;
export const ARTIFACTS = process.env.VEXA_E2E_ARTIFACTS ?? tmpdir();
if (!BINARY) throw new Error('VEXA_E2E_BINARY must name the program to test');

export async function waitFor(what, probe, { timeout = 20000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

// Waits until `probe()` gives a value deep-equal to `expected`; then fails as
// assert.deepStrictEqual would, with the last value it gave.
export async function waitForEqual(what, probe, expected, options = {}) {
  let last;
  try {
    return await waitFor(what, async () => {
      last = await probe();
      return isDeepStrictEqual(last, expected) ? { value: last } : null;
    }, options).then(({ value }) => value);
  } catch (error) {
    assert.deepStrictEqual(last, expected, `${error.message.split(' (last:')[0]}: ${JSON.stringify(last)}`);
    throw error;
  }
}

// The bus leads a process group of its own: the services it starts (the
// accessibility bus and its registry) inherit its output and outlive it
// unless the whole group is ended, and a file whose pipe they hold never ends.
async function startBus(env) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    env,
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    bus.once('exit', () => reject(new Error('dbus-daemon ended')));
    setTimeout(() => reject(new Error('dbus-daemon gave no address within 20 s')), 20_000).unref();
  });
  return { bus, address };
}

// What the program writes when the port its automation was given is taken.
const INSPECTOR_PORT_TAKEN = /Failed to start remote inspector server on .*Address already in use/;

// How long a program may take to come up: to show its page, or its tray
// once its set-up has ended. On a machine with every core busy a start takes
// several times as long as on an idle one.
const PROGRAM_START_LIMIT = 60_000;

// How long a program may take to end once it has been told to. A process ends
// with its last thread; when every processor is busy, the graphics library's
// shader-cache thread (nice 19) can hold that up for tens of seconds after the
// program itself has finished.
const PROGRAM_END_LIMIT = 120_000;

// The first keys xdotool sends to an X server rewrite its keyboard map. A
// program holding a global shortcut then drops its key grab and takes it again,
// and a key pressed in between goes past it. One lone Shift before any program
// starts settles the map (the server is started with -noreset, so it keeps it).
async function settleKeyboardMap() {
  await run('xdotool', ['key', 'shift']);
}

// One private world for one test.
export class World {
  static async create(name) {
    const root = mkdtempSync(join(tmpdir(), `vexa-e2e-${name}-`));
    const env = {
      PATH: process.env.PATH,
      DISPLAY: process.env.DISPLAY,
      XAUTHORITY: process.env.XAUTHORITY,
      LANG: 'C.UTF-8',
      HOME: join(root, 'home'),
      XDG_DATA_HOME: join(root, 'data'),
      XDG_CONFIG_HOME: join(root, 'config'),
      XDG_CACHE_HOME: join(root, 'cache'),
      XDG_RUNTIME_DIR: join(root, 'runtime'),
      NO_AT_BRIDGE: '1',
    };
    // A sanitizer build reads its options from these; none is needed, but a
    // developer may set them to look closer. G_SLICE=always-malloc lets
    // LeakSanitizer see GLib's small blocks.
    for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'G_SLICE']) {
      if (process.env[name] !== undefined) env[name] = process.env[name];
    }
    // The start-up release check runs by default: it must never leave this
    // machine, so the release hosts point at a closed local port unless a
    // test supplies a fake release server.
    const refusing = await refusingPort();
    const nowhere = `https://127.0.0.1:${refusing.port}`;
    Object.assign(env, {
      VEXA_GITHUB_API_BASE: nowhere,
      VEXA_GITHUB_BASE: nowhere,
      VEXA_FFMPEG_ARCHIVE_URL: `${nowhere}/ffmpeg.tar.xz`,
    });
    for (const dir of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR']) {
      mkdirSync(env[dir], { recursive: true, mode: 0o700 });
    }
    const { bus, address } = await startBus(env);
    env.DBUS_SESSION_BUS_ADDRESS = address;
    await settleKeyboardMap();
    return new World(root, env, bus, refusing);
  }

  constructor(root, env, bus, refusing) {
    this.root = root;
    this.env = env;
    this.bus = bus;
    this.refusing = refusing;
    this.children = [];
    this.programs = [];
    this.dataDir = join(env.XDG_DATA_HOME, 'app.vexa.gui');
    this.database = join(this.dataDir, 'vexa-gui.db');
  }

  // Starts the program directly; resolves once `ready` appears on standard error.
  launch({ env = {}, args = [] } = {}) {
    const child = spawn(BINARY, args, { env: { ...this.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    const program = { child, stderr: '', exit: null };
    child.stderr.on('data', (chunk) => {
      program.stderr += chunk;
    });
    program.exited = new Promise((resolve) =>
      child.once('exit', (code, signal) => {
        program.exit = { code, signal };
        resolve(program.exit);
      }),
    );
    this.children.push(child);
    this.programs.push(program);
    return program;
  }

  // Starts the program through WebKitWebDriver; the wrapper records its exit code.
  // `program.env`: variables for the program (and its children) alone, not the driver;
  // `program.coreDir`: core dumps on, written to that folder, the program's working folder.
  async session({ env = {}, program = {} } = {}) {
    const wrapper = join(this.root, 'program.sh');
    this.exitFile = join(this.root, 'exit-code');
    this.stderrFile = join(this.root, 'stderr.log');
    this.pidFile = join(this.root, 'pid');
    const setup = Object.entries(program.env ?? {}).map(([name, value]) => `export ${name}=${shellWord(value)}\n`);
    if (program.coreDir) setup.push(`ulimit -c unlimited\ncd ${shellWord(program.coreDir)}\n`);
    writeFileSync(
      wrapper,
      `#!/bin/sh\n${setup.join('')}"${BINARY}" "$@" 2>>"${this.stderrFile}" &\npid=$!\necho $pid > "${this.pidFile}"\n` +
        `trap 'kill $pid' TERM\nwait $pid\necho $? > "${this.exitFile}"\n`,
    );
    chmodSync(wrapper, 0o755);
    for (let attempt = 1; ; attempt++) {
      rmSync(this.pidFile, { force: true });
      const written = this.stderr().length;
      const portTaken = () => INSPECTOR_PORT_TAKEN.test(this.stderr().slice(written));
      this.driver = await Driver.start({ ...this.env, ...env, VEXA_ALLOW_AUTOMATION: '1' });
      try {
        let started = null;
        this.driver.newSession(wrapper).then(
          (session) => (started = { session }),
          (error) => (started = { error }),
        );
        while (started === null && !portTaken()) await sleep(100);
        // The driver hands the program a port for its automation that was
        // free when the driver chose it; anything else on the machine may
        // have taken it since, and the program says so. That start is lost
        // to the driver, not to the program: start again.
        if (started?.session === undefined) {
          if (portTaken() && attempt < 3) {
            await this.abandonStart();
            continue;
          }
          throw started?.error ?? new Error('the port for the program\'s automation was taken at each of 3 starts');
        }
        const { session } = started;
        await waitFor('the page to mount', () =>
          session.execute("return document.readyState === 'complete' && !!window.__vexa && document.querySelector('#app').children.length > 0"),
        { timeout: PROGRAM_START_LIMIT });
        return session;
      } catch (error) {
        error.message += `\n${await this.programReport()}`;
        throw error;
      }
    }
  }

  // Ends a start that cannot become a session: its driver and its program.
  async abandonStart() {
    this.driver.stop();
    if (existsSync(this.pidFile)) {
      try {
        process.kill(this.programPid(), 'SIGKILL');
      } catch {}
      await this.exitStatus();
    }
    rmSync(this.exitFile, { force: true });
  }

  // What the program of the last session was doing, for the message of a
  // failure: whether it runs, where each of its threads stands (when gdb is
  // installed) and the end of its standard error.
  async programReport() {
    const lines = [];
    const pid = existsSync(this.pidFile) ? this.programPid() : null;
    let running = false;
    if (pid === null) {
      lines.push('The program was not started.');
    } else {
      try {
        process.kill(pid, 0);
        running = true;
      } catch {}
      lines.push(running ? `The program (${pid}) is running.` : `The program (${pid}) has ended.`);
    }
    if (running) {
      lines.push('Its threads as the kernel sees them (count, name, state, wait):', threadStates(pid));
      try {
        const { stdout } = await run('gdb', ['-batch', '-nx', '-p', String(pid), '-ex', 'thread apply all bt 30'],
          { timeout: 30_000, maxBuffer: 16 << 20 });
        lines.push('Its threads:', stdout.split('\n').filter((line) => /^(Thread|#)/.test(line)).join('\n'));
      } catch (error) {
        lines.push(`Its threads could not be read: ${error.message.split('\n')[0]}`);
      }
    }
    const stderr = this.stderr().split('\n').slice(-40).join('\n');
    lines.push('The end of its standard error:', stderr || '(nothing)');
    return lines.join('\n');
  }

  // Quits the program of `session` from its page and waits until it has ended,
  // so that its database can be changed before the next session.
  async quitSession(session) {
    try {
      await session.execute("window.__vexa.invoke('app_quit', {}); return null;");
    } catch {
      // The program may end before the driver has its answer.
    }
    await this.exitStatus();
    this.driver.stop();
    rmSync(this.exitFile, { force: true });
  }

  // Makes a recording script the default handler of folders; returns a
  // function that reads the URIs it was asked to open.
  installFakeFileManager() {
    const log = join(this.root, 'opened.txt');
    const script = join(this.root, 'fake-files.sh');
    writeFileSync(script, `#!/bin/sh\nfor uri in "$@"; do echo "$uri" >> "${log}"; done\n`);
    chmodSync(script, 0o755);
    const applications = join(this.env.XDG_DATA_HOME, 'applications');
    mkdirSync(applications, { recursive: true });
    writeFileSync(
      join(applications, 'fake-files.desktop'),
      `[Desktop Entry]\nType=Application\nName=Fake Files\nExec=${script} %u\nMimeType=inode/directory;\n`,
    );
    writeFileSync(
      join(this.env.XDG_CONFIG_HOME, 'mimeapps.list'),
      '[Default Applications]\ninode/directory=fake-files.desktop\n',
    );
    return () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
  }

  programPid() {
    return Number(readFileSync(this.pidFile, 'utf8').trim());
  }

  // How a program started with launch() ended ({ code, signal }), once it has.
  async ended(program) {
    try {
      return await waitFor('the program to end', async () => program.exit, { timeout: PROGRAM_END_LIMIT });
    } catch (error) {
      error.message += `\nIts threads as the kernel sees them (count, name, state, wait):\n${threadStates(program.child.pid)}`;
      throw error;
    }
  }

  // The exit status the wrapper recorded, as text, once the program has ended.
  async exitStatus() {
    return waitFor('the program to end', () => this.recordedExit() !== null && String(this.recordedExit()),
      { timeout: PROGRAM_END_LIMIT });
  }

  recordedExit() {
    return existsSync(this.exitFile) ? Number(readFileSync(this.exitFile, 'utf8').trim()) : null;
  }

  stderr() {
    return existsSync(this.stderrFile) ? readFileSync(this.stderrFile, 'utf8') : '';
  }

  async gdbus(...args) {
    const { stdout } = await run('gdbus', ['call', '--session', ...args], { env: this.env });
    return stdout;
  }

  // The tray menu as exported over D-Bus: [{id, label}] of its entries.
  async trayMenu() {
    const layout = await this.gdbus(
      '--dest', 'app.vexa.gui', '--object-path', '/org/ayatana/NotificationItem/main_tray/Menu',
      '--method', 'com.canonical.dbusmenu.GetLayout', '0', 'int32 -1', '@as []',
    );
    const items = [];
    for (const match of layout.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
      const label = /'label': <'([^']*)'>/.exec(match[2]);
      const separator = /'type': <'separator'>/.test(match[2]);
      items.push({ id: Number(match[1]), label: label ? label[1] : null, separator });
    }
    return items;
  }

  // Waits for the tray of a program that starts: its set-up has ended.
  async trayUp(what = 'the tray') {
    await waitFor(what, async () => (await this.trayMenu()).length > 0, { timeout: PROGRAM_START_LIMIT });
  }

  async clickTray(label) {
    const items = await waitFor('the tray menu', async () => {
      const menu = await this.trayMenu();
      return menu.length ? menu : null;
    });
    const item = items.find((entry) => entry.label === label);
    if (!item) throw new Error(`no tray entry ${label} in ${JSON.stringify(items)}`);
    await this.gdbus(
      '--dest', 'app.vexa.gui', '--object-path', '/org/ayatana/NotificationItem/main_tray/Menu',
      '--method', 'com.canonical.dbusmenu.Event', String(item.id), 'clicked', '<int32 0>', '0',
    );
  }

  async sql(statement, params = []) {
    const script = [
      'import json, sqlite3, sys',
      'db = sqlite3.connect(sys.argv[1])',
      'rows = db.execute(sys.argv[2], json.loads(sys.argv[3])).fetchall()',
      'db.commit()',
      'print(json.dumps(rows))',
    ].join('\n');
    const { stdout } = await run('/usr/bin/python3', ['-c', script, this.database, statement, JSON.stringify(params)]);
    return JSON.parse(stdout);
  }

  // Ends everything the test started and removes its folders. Fails when a
  // program of the test reported a memory or undefined-behaviour error (a
  // sanitizer build writes its report to standard error).
  async cleanup() {
    if (this.driver) this.driver.stop();
    if (this.pidFile && existsSync(this.pidFile)) {
      try {
        process.kill(this.programPid(), 'SIGKILL');
      } catch {}
    }
    for (const child of this.children) {
      if (child.exitCode === null) child.kill('SIGKILL');
    }
    try {
      process.kill(-this.bus.pid, 'SIGKILL');
    } catch {}
    this.refusing.close();
    // The wrapper may still be writing its exit code for a moment.
    await sleep(200);
    const report = sanitizerReport([this.stderr(), ...this.programs.map((program) => program.stderr)]);
    try {
      rmSync(this.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
    } catch {}
    if (report) throw new Error(`the program reported a sanitizer error:\n${report}`);
  }
}

// The threads of process `pid`, counted by name, state and the kernel function
// they wait in; the main thread first, with its system call. Read from /proc,
// so it answers on a machine too loaded for a debugger to attach in time.
function threadStates(pid) {
  const read = (file) => {
    try {
      return readFileSync(`/proc/${pid}/${file}`, 'utf8').trim();
    } catch {
      return '?';
    }
  };
  const describe = (tid) => {
    const stat = read(`task/${tid}/stat`);
    const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
    return `${read(`task/${tid}/comm`)} ${state} ${read(`task/${tid}/wchan`) || '-'}`;
  };
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`).filter((tid) => tid !== String(pid));
  } catch {}
  const counts = new Map();
  for (const tid of tids) {
    const what = describe(tid);
    counts.set(what, (counts.get(what) ?? 0) + 1);
  }
  const others = [...counts].sort((a, b) => b[1] - a[1]).map(([what, count]) => `${count} ${what}`);
  return [`main: ${describe(pid)}, system call ${read('syscall')}`, ...others].join('\n');
}

// The first report of AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer
// in `outputs` (standard error texts), cut to a readable length; null if none.
export function sanitizerReport(outputs) {
  const start = /^==\d+==ERROR: (?:AddressSanitizer|LeakSanitizer)|^\S+:\d+:\d+: runtime error: |^SUMMARY: UndefinedBehaviorSanitizer/m;
  for (const text of outputs) {
    const found = start.exec(text);
    if (found) return text.slice(found.index, found.index + 6000);
  }
  return null;
}

// `text` as one word of a POSIX shell, quoted.
function shellWord(text) {
  return `'${String(text).replaceAll("'", "'\\''")}'`;
}

// Gives the window of `session` the size `width` × `height` and waits until
// the page is laid out at it: its viewport changed as much as the window did,
// and drawn twice since.
export async function resizeWindow(session, { width, height }) {
  const viewport = () => session.execute('return [innerWidth, innerHeight]');
  const [rect, before] = [await session.windowRect(), await viewport()];
  await session.setWindowRect({ width, height });
  await waitForEqual(`the window at ${width}×${height}`, async () => {
    const now = await session.windowRect();
    return [now.width, now.height];
  }, [width, height]);
  await waitForEqual('the page at the window\'s size', viewport, [before[0] + width - rect.width, before[1] + height - rect.height]);
  await session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));');
}

// Windows of the program on the X display, by title.
export async function visibleWindows(title) {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
    return stdout.split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// The one visible window titled `title`, once there is exactly one. A single
// search may come back empty while some other window goes away during it.
export async function shownWindow(title) {
  const [id] = await waitFor(`one visible "${title}" window`, async () => {
    const ids = await visibleWindows(title);
    return ids.length === 1 ? ids : null;
  });
  return id;
}

// The X window type names of a window.
export async function windowTypes(id) {
  const { stdout } = await run('/usr/bin/python3', [new URL('./window_type.py', import.meta.url).pathname, id]);
  return stdout.split('\n').filter(Boolean);
}

export async function allWindows(title) {
  try {
    const { stdout } = await run('xdotool', ['search', '--name', `^${title}$`]);
    return stdout.split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// Asks a window to close the way a window manager does (WM_DELETE_WINDOW).
export async function requestClose(windowId) {
  await run('/usr/bin/python3', [new URL('./close_window.py', import.meta.url).pathname, windowId]);
}

// Another X client asking for a key combination, as another program's global
// shortcut would: 'grabbed' (it then holds it until the world is cleaned up)
// or 'refused' (someone else holds it).
export async function grabKey(world, keysym, ...modifiers) {
  const holder = spawn('/usr/bin/python3', [new URL('./grab_key.py', import.meta.url).pathname, keysym, ...modifiers], {
    env: world.env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  world.children.push(holder);
  return new Promise((resolve) => {
    let text = '';
    holder.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    holder.once('exit', () => resolve(text.trim() || 'ended'));
  });
}

export async function pressKeys(keys) {
  await run('xdotool', ['key', '--clearmodifiers', keys]);
}

// Gives `windowId` the keyboard and presses `keys` there, as a user at that window would.
export async function pressKeysIn(windowId, keys) {
  await run('xdotool', ['windowfocus', '--sync', windowId, 'key', '--clearmodifiers', keys]);
}

// A message box of the program: a visible window with its title that was not there in `before`.
export async function newWindow(title, before) {
  return waitFor(`a new "${title}" window`, async () =>
    (await visibleWindows(title)).find((id) => !before.includes(id)) ?? null);
}

// The message box on screen as the accessibility bus shows it: {texts, buttons}.
// The program must have been started with NO_AT_BRIDGE '0'.
// `press`: the label of a button to press as well.
export async function messageBox(world, { press } = {}) {
  return waitFor('a message box on the accessibility bus', async () => {
    const { stdout } = await run('/usr/bin/python3', [new URL('./message_box.py', import.meta.url).pathname,
      ...(press ? ['--press', press] : [])], { env: world.env });
    return JSON.parse(stdout);
  });
}

// The whole X screen as a PNG in the artefacts folder: windows that are not the web view
// (GTK message boxes, file dialogs) show only here.
export async function screenGrab(name) {
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'x11grab', '-i', process.env.DISPLAY, '-frames:v', '1',
    join(ARTIFACTS, `${name}.png`)]);
}

export const seedJobSql = `INSERT INTO jobs (id, url, preset, output_dir, status, created_at) VALUES (?, ?, 'best', '/tmp', ?, ?)`;

// The path behind what a file manager was asked to open (a file: URI or a plain path).
export function openedPath(uri) {
  return uri.startsWith('file:') ? decodeURIComponent(new URL(uri).pathname) : uri;
}

/**
 * The environment that preloads the engine-thread probe (`VEXA_ENGINE_PROBE`)
 * into the program, its records going to `log`. A sanitizer build wants its
 * runtime loaded first; the probe, built without it, may go before it.
 */
export function engineProbeEnv(probe, log) {
  return {
    LD_PRELOAD: probe,
    ...(process.env.VEXA_E2E_SANITIZED ? { ASAN_OPTIONS: 'verify_asan_link_order=0' } : {}),
    VEXA_ENGINE_PROBE_LOG: log,
  };
}
