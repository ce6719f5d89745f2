// A start while the previous instance is still ending: it waits a while for
// it and then starts, or says why in a dialog and ends with status 1. No
// window ever shows without its back end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { grabKey, requestClose, run, shownWindow, visibleWindows, waitFor, windowTypes, World } from './lib/harness.mjs';
import { invoke } from './lib/jobs.mjs';

const TITLE = 'Vexa GUI';

// A process that holds the data directory's lock, as an instance that is
// ending does, for `ms`; resolves once it holds it.
async function holdInstanceLock(world, ms) {
  mkdirSync(world.dataDir, { recursive: true, mode: 0o700 });
  const script = [
    'import fcntl, sys, time',
    'f = open(sys.argv[1], "a")',
    'fcntl.flock(f, fcntl.LOCK_EX)',
    'print("held", flush=True)',
    'time.sleep(float(sys.argv[2]))',
  ].join('\n');
  const child = spawn('/usr/bin/python3', ['-c', script, join(world.dataDir, 'vexa-gui.lock'), String(ms / 1000)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve) => child.stdout.once('data', resolve));
  child.ended = new Promise((resolve) => child.once('exit', resolve));
  return child;
}

// Watches the screen until stopped: every window of the program that shows,
// with its X window types.
function watchWindows() {
  const seen = new Map();
  let running = true;
  const done = (async () => {
    while (running) {
      for (const id of await visibleWindows(TITLE)) {
        if (!seen.has(id)) seen.set(id, await windowTypes(id).catch(() => []));
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  })();
  return {
    stop: async () => {
      running = false;
      await done;
      return [...seen.entries()].map(([id, types]) => ({ id, dialog: types.includes('_NET_WM_WINDOW_TYPE_DIALOG') }));
    },
  };
}

test('an instance that ends within the wait: the start waits for it, then shows its window', { timeout: 480_000 }, async (t) => {
  const world = await World.create('restart-wait');
  t.after(() => world.cleanup());
  const holder = await holdInstanceLock(world, 2500);
  const watch = watchWindows();
  const program = world.launch();
  await holder.ended;
  const whileHeld = await watch.stop();
  assert.deepEqual(whileHeld, [], 'a window showed while the ending instance still held the data');
  await world.trayUp();
  // The tray can answer before the window manager has mapped the window.
  await shownWindow(TITLE);
  assert.doesNotMatch(program.stderr, /another instance/);
  await world.clickTray('退出');
  assert.deepEqual(await world.ended(program), { code: 0, signal: null });
});

test('an instance that does not end: a dialog alone, then status 1', { timeout: 480_000 }, async (t) => {
  const world = await World.create('restart-refused');
  const holder = await holdInstanceLock(world, 120_000);
  t.after(async () => {
    holder.kill();
    await world.cleanup();
  });
  const watch = watchWindows();
  const program = world.launch();
  // The reason comes after the 8 s wait for the lock, behind the window's
  // start-up, which a loaded machine (load 15 in a full run) can hold up for long.
  await waitFor('the reason on standard error', async () => program.stderr.includes('another instance of Vexa GUI is running'),
    { timeout: 90_000 });
  const dialog = await waitFor('the dialog', async () => {
    for (const id of await visibleWindows(TITLE)) if ((await windowTypes(id)).includes('_NET_WM_WINDOW_TYPE_DIALOG')) return id;
    return null;
  });
  const shown = await watch.stop();
  assert.deepEqual(shown.filter((window) => !window.dialog), [], 'a main window showed without its back end');
  assert.equal(program.exit, null);
  await requestClose(dialog);
  assert.deepEqual(await world.ended(program), { code: 1, signal: null });
});

// Threads of process `pid` that wait in the kernel for an answer of a FUSE mount.
const threadsOnFuse = (pid) => readdirSync(`/proc/${pid}/task`).filter((tid) => {
  try {
    const where = readFileSync(`/proc/${pid}/task/${tid}/wchan`, 'utf8');
    return where === 'request_wait_answer' || where.includes('fuse');
  } catch {
    return false;
  }
}).length;

const mounted = (point) => readFileSync('/proc/self/mounts', 'utf8').split('\n').some((line) => line.split(' ')[1] === point);
const processState = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {
    return null;
  }
};

// How the main thread of an ending process ended, as waitpid would say:
// "exit N" or "signal N"; null while it runs or once it is gone. The kernel
// keeps it (the last field of its stat) while the process is a zombie.
const mainThreadEnd = (pid) => {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').trim().split(' ');
    const status = Number(fields[fields.length - 1]);
    return status & 0x7f ? `signal ${status & 0x7f}` : `exit ${(status >> 8) & 0xff}`;
  } catch {
    return null;
  }
};

// What a start that did not come up leaves to look at: who holds the
// program's bus name (the ending process, the new one or nobody), both
// processes' states, and the ends of their standard errors.
async function startReport(world, endingPid, next) {
  const owner = await world
    .gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'app.vexa.gui')
    .then((answer) => answer.trim(), (error) => error.message.split('\n').slice(-2).join(' '));
  return [
    `bus name app.vexa.gui: ${owner}`,
    `ending process ${endingPid}: ${processState(endingPid)} (${mainThreadEnd(endingPid)}); next ${next.child.pid}: ${processState(next.child.pid)}, exit ${JSON.stringify(next.exit)}`,
    `ending stderr: ${world.stderr().slice(-3000)}`,
    `next stderr: ${next.stderr.slice(-3000)}`,
  ].join('\n');
}

test('a quit whose threads are stuck on a mount that does not answer: the next start comes up at once', { timeout: 480_000 }, async (t) => {
  if (process.getuid() !== 0 || !existsSync('/dev/fuse')) return t.skip('mounting stalling_fs needs root and /dev/fuse');
  const world = await World.create('restart-stuck');
  const backing = join(world.root, 'backing');
  const share = join(world.root, 'share');
  const flag = join(world.root, 'hang');
  mkdirSync(backing);
  mkdirSync(share);
  const fs = spawn(process.env.VEXA_STALLING_FS, [backing, flag, share], { stdio: 'ignore' });
  await waitFor('the share to mount', async () => mounted(share));
  let next;
  t.after(async () => {
    rmSync(flag, { force: true });
    if (next) {
      await world.clickTray('退出').catch(() => {});
      await world.ended(next).catch(() => {});
    }
    fs.kill('SIGCONT');
    await run('fusermount3', ['-u', '-z', share]).catch(() => {});
    fs.kill();
    await world.cleanup();
  });

  const session = await world.session();
  const pid = world.programPid();
  // A global shortcut that the ending instance holds, as the next one will want it.
  const settings = (await invoke(session, 'get_settings')).value;
  assert.ok((await invoke(session, 'save_settings', { settings: { ...settings, newDownloadShortcut: 'Ctrl+Alt+N' } })).ok);
  writeFileSync(flag, '');
  // Folders on the share hold threads of the program inside the file system;
  // then the file system stops altogether, as a server that is gone, so the
  // program's calls cannot even be told to stop.
  await session.execute(
    "for (let i = 0; i < 4; i++) window.__vexa.invoke('enqueue_job', { request: { url: 'https://example.org/s' + i, preset: 'best', outputDir: arguments[0] + '/new-' + i } }).catch(() => {}); return null;",
    [share],
  );
  await waitFor('a thread of the program held by the share', async () => threadsOnFuse(pid) > 0);
  fs.kill('SIGSTOP');

  try {
    await session.execute("window.__vexa.invoke('app_quit', {}); return null;");
  } catch {
    // The program may end before the driver has its answer.
  }
  // Its main thread has ended; threads stuck in the file system keep the process.
  await waitFor('the program to be ending', async () => processState(pid) === 'Z', { timeout: 30_000 });
  world.driver.stop();

  const asked = Date.now();
  next = world.launch();
  await waitFor('the next start\'s tray', async () => (await world.trayMenu()).length > 0, { timeout: 30_000 })
    .catch(async (error) => {
      throw new Error(`${error.message}\n${await startReport(world, pid, next)}`);
    });
  const took = Date.now() - asked;
  t.diagnostic(`the next start came up in ${took} ms while the ending one was still ${processState(pid)}`);
  assert.equal(processState(pid), 'Z', 'the scenario needs the earlier process still ending');
  assert.equal(next.exit, null);
  assert.doesNotMatch(next.stderr, /another instance/);
  await shownWindow(TITLE);

  // The shortcut went with the rest: the next start took it, and holds it.
  assert.doesNotMatch(next.stderr, /register global shortcut failed/);
  assert.equal(await grabKey(world, 'n', 'Control', 'Mod1'), 'refused');
});
