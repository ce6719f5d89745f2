// Start-up, close-to-tray, the tray menu, the shortcut and single-instance start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, chownSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { join } from 'node:path';
import { openedPath, World, waitFor, waitForEqual, visibleWindows, allWindows, requestClose, pressKeys, shownWindow, seedJobSql } from './lib/harness.mjs';

const TITLE = 'Vexa GUI';

async function seedDatabase(world, jobs, settings = []) {
  // Let the program create the schema once, then write the rows it should find.
  const first = world.launch();
  await world.trayUp('the tray of the first start');
  await world.clickTray('退出');
  assert.deepEqual(await world.ended(first), { code: 0, signal: null });
  for (const [id, status, createdAt] of jobs) await world.sql(seedJobSql, [id, `http://127.0.0.1:9/${id}`, status, createdAt]);
  for (const [key, value] of settings) {
    await world.sql('INSERT INTO settings (key, value, updated_at) VALUES (?, ?, 0)', [key, value]);
  }
}

test('start-up recovers jobs that an earlier run left active', { timeout: 480_000 }, async (t) => {
  const world = await World.create('recover');
  t.after(() => world.cleanup());
  await seedDatabase(world, [
    ['a', 'downloading', 1],
    ['b', 'downloading', 2],
    ['c', 'queued', 3],
    ['d', 'completed', 4],
  ]);

  // An earlier build left the data readable to others.
  chmodSync(world.dataDir, 0o755);
  chmodSync(world.database, 0o644);
  const tmp = join(world.root, 'tmp');
  mkdirSync(tmp);

  const program = world.launch({ env: { TMPDIR: tmp } });
  await world.trayUp('the tray');
  // Its standard error comes through a pipe that node reads when it gets to it.
  await waitFor('the recovery line', async () => /^\[start\] recovered 2 interrupted job\(s\)$/m.test(program.stderr));
  await waitForEqual('the data folder private', async () => statSync(world.dataDir).mode & 0o777, 0o700);
  for (const suffix of ['', '-wal', '-shm']) {
    await waitForEqual(`the database${suffix} private`, async () =>
      (existsSync(world.database + suffix) ? statSync(world.database + suffix).mode & 0o777 : 0o600), 0o600);
  }
  // The tray icon is one file in the runtime folder, not a new temporary folder per run:
  // once it is there, no other was written.
  await waitForEqual('the tray icon', async () => {
    const runtime = join(world.env.XDG_RUNTIME_DIR, 'vexa-gui');
    return existsSync(runtime) ? readdirSync(runtime) : [];
  }, ['vexa-gui-tray.png']);
  assert.deepEqual(readdirSync(tmp), []);
  await waitForEqual('the interrupted jobs', () => world.sql(
    "SELECT id, status, stage, finished_at IS NOT NULL FROM jobs WHERE id <> 'c' ORDER BY id",
  ), [
    ['a', 'interrupted', null, 1],
    ['b', 'interrupted', null, 1],
    ['d', 'completed', null, 0],
  ]);
  // The scheduler's first pass runs at launch: the job still queued is claimed.
  await waitFor('the queued job to start', async () => {
    const [[started]] = await world.sql("SELECT started_at IS NOT NULL FROM jobs WHERE id = 'c'");
    return started === 1;
  });
  await world.clickTray('退出');
  assert.deepEqual(await world.ended(program), { code: 0, signal: null });
});

// "{pid}-{start}": the process id and its start time in clock ticks after boot, as private folder names carry them.
function startMark(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return `${pid}-${stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]}`;
}

function privateFolder(parent, name, file) {
  const path = join(parent, name);
  mkdirSync(path, { mode: 0o700 });
  writeFileSync(join(path, file), 'proxy = http://user:secret@127.0.0.1:8080\n', { mode: 0o600 });
  return path;
}

test('start-up removes the private folders that a killed run left behind', { timeout: 480_000 }, async (t) => {
  const world = await World.create('leftovers');
  t.after(() => world.cleanup());
  const tmp = join(world.root, 'tmp');
  const outside = join(world.root, 'outside');
  mkdirSync(tmp);
  mkdirSync(outside);
  writeFileSync(join(outside, 'keep.txt'), 'not the program\'s');

  // A run killed with -9: its process is gone, its folders are not.
  const killed = spawn('sleep', ['600']);
  await once(killed, 'spawn');
  const dead = startMark(killed.pid);
  killed.kill('SIGKILL');
  await once(killed, 'exit');
  const stale = [
    privateFolder(tmp, `vexa-run-${dead}-a1B2c3`, 'proxy.conf'),
    privateFolder(tmp, `vexa-cookies-${dead}-Zx9Q2w`, 'cookies.txt'),
  ];
  symlinkSync(join(outside, 'keep.txt'), join(tmp, `vexa-run-${dead}-a1B2c3`, 'link'));

  // A run of a process that still runs (this test), a link and another user's folder stay.
  const kept = [
    privateFolder(tmp, `vexa-run-${startMark(process.pid)}-L1v3r1`, 'proxy.conf'),
    privateFolder(tmp, 'vexa-run-Ab12Cd', 'proxy.conf'),
  ];
  symlinkSync(outside, join(tmp, `vexa-run-${dead}-l1nk00`));
  kept.push(join(tmp, `vexa-run-${dead}-l1nk00`));
  if (process.getuid() === 0) {
    const theirs = privateFolder(tmp, `vexa-cookies-${dead}-th31rs`, 'cookies.txt');
    chownSync(theirs, 65534, 65534);
    kept.push(theirs);
  }

  const program = world.launch({ env: { TMPDIR: tmp } });
  // Set-up ends with the tray: the folders were settled before it, the kept ones kept.
  await world.trayUp('the tray');
  for (const path of stale) await waitForEqual(`${path} to go`, async () => existsSync(path), false);
  assert.deepEqual(readdirSync(tmp).sort(), kept.map((path) => path.slice(tmp.length + 1)).sort());
  assert.equal(readFileSync(join(outside, 'keep.txt'), 'utf8'), 'not the program\'s');
  await world.clickTray('退出');
  assert.deepEqual(await world.ended(program), { code: 0, signal: null });
});

test('"打开下载目录" opens the download folder in the file manager', { timeout: 480_000 }, async (t) => {
  const world = await World.create('reveal');
  t.after(() => world.cleanup());
  const opened = world.installFakeFileManager();
  const downloads = join(world.root, '我的 下载');
  mkdirSync(downloads);
  await seedDatabase(world, [], [['downloadDir', JSON.stringify(downloads)]]);

  const program = world.launch();
  await world.trayUp('the tray');
  await world.clickTray('打开下载目录');
  const [uri] = await waitFor('the file manager', async () => (opened().length ? opened() : null));
  assert.equal(openedPath(uri), downloads);

  // A folder that is gone is reported on standard error and nothing opens.
  rmSync(downloads, { recursive: true });
  await world.clickTray('打开下载目录');
  await waitFor('the failure line', async () => program.stderr.includes('open download dir failed: 文件或目录不存在'));
  assert.equal(opened().length, 1);
  await world.clickTray('退出');
  assert.deepEqual(await world.ended(program), { code: 0, signal: null });
});

test('a second start leaves the running program and its jobs alone', { timeout: 480_000 }, async (t) => {
  const world = await World.create('second');
  t.after(() => world.cleanup());
  const first = world.launch();
  // The window shows before set-up ends; the tray comes last, after the
  // recovery pass, which would otherwise mark the seeded job interrupted.
  await world.trayUp('the tray of the first start');
  const firstWindow = await shownWindow(TITLE);
  await world.sql(seedJobSql, ['busy', 'https://example.com/busy', 'downloading', 1]);
  await requestClose(firstWindow);
  await waitFor('the window to hide', async () => (await visibleWindows(TITLE)).length === 0);

  const second = world.launch();
  const secondClosed = once(second.child, 'close');
  assert.deepEqual(await world.ended(second), { code: 0, signal: null });
  // All it wrote, once its standard error has closed.
  await secondClosed;
  assert.equal(second.stderr, '');
  assert.deepEqual(await world.sql("SELECT status FROM jobs WHERE id = 'busy'"), [['downloading']]);
  // The running program brings its window forward instead.
  await waitFor('the first window to come back', async () => (await visibleWindows(TITLE)).length === 1);
  assert.equal(first.exit, null);

  await world.clickTray('退出');
  assert.deepEqual(await world.ended(first), { code: 0, signal: null });
});

test('closing hides the window; the tray and the shortcut bring it back', { timeout: 480_000 }, async (t) => {
  const world = await World.create('tray');
  t.after(() => world.cleanup());
  mkdirSync(world.dataDir, { recursive: true });
  await seedDatabase(world, [], [['newDownloadShortcut', '"Ctrl+Alt+N"']]);
  const session = await world.session();
  await session.executeAsync(
    `const done = arguments[0];
     window.navigations = [];
     window.__vexa.listen('app:navigate', (e) => window.navigations.push(e.payload)).then(() => done(null));`,
  );
  const navigations = () => session.execute('return window.navigations');

  await t.test('the tray menu has its seven entries', async () => {
    const menu = await world.trayMenu();
    assert.deepEqual(
      menu.map((item) => (item.separator ? '-' : item.label)),
      ['显示窗口', '-', '新建下载', '设置', '打开下载目录', '-', '退出'],
    );
  });

  await t.test('closing the window hides it and the program lives on', async () => {
    await requestClose(await shownWindow(TITLE));
    await waitFor('the window to hide', async () => (await visibleWindows(TITLE)).length === 0);
    assert.ok((await allWindows(TITLE)).length >= 1);
    assert.equal(world.recordedExit(), null);
    process.kill(world.programPid(), 0);
  });

  await t.test('"显示窗口" shows it again', async () => {
    await world.clickTray('显示窗口');
    await waitFor('the window to show', async () => (await visibleWindows(TITLE)).length === 1);
  });

  await t.test('"设置" shows the window and navigates to the settings', async () => {
    await requestClose(await shownWindow(TITLE));
    await waitFor('the window to hide', async () => (await visibleWindows(TITLE)).length === 0);
    await world.clickTray('设置');
    await waitFor('the window to show', async () => (await visibleWindows(TITLE)).length === 1);
    await waitFor('the navigation', async () => (await navigations()).includes('settings'));
  });

  await t.test('the shortcut navigates to the new download once per press', async () => {
    await pressKeys('ctrl+alt+n');
    await waitFor('the navigation', async () => (await navigations()).includes('new'));
    // A second navigation of the one press would come before that of a later click.
    await world.clickTray('设置');
    await waitFor('the navigation of the later click', async () => (await navigations()).length >= 3);
    assert.deepEqual(await navigations(), ['settings', 'new', 'settings']);
  });

  await t.test('"退出" ends the program with code 0', async () => {
    await world.clickTray('退出');
    assert.equal(await world.exitStatus(), '0');
  });
});
