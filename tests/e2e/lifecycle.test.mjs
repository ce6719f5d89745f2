// Start-up, close-to-tray, the tray menu, the shortcut and single-instance start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { openedPath, World, waitFor, visibleWindows, allWindows, requestClose, pressKeys, seedJobSql } from './lib/harness.mjs';

const TITLE = 'Vexa GUI';

async function seedDatabase(world, jobs, settings = []) {
  // Let the program create the schema once, then write the rows it should find.
  const first = world.launch();
  await waitFor('the tray of the first start', async () => (await world.trayMenu()).length > 0);
  await world.clickTray('退出');
  assert.deepEqual(await first.exited, { code: 0, signal: null });
  for (const [id, status, createdAt] of jobs) await world.sql(seedJobSql, [id, `http://127.0.0.1:9/${id}`, status, createdAt]);
  for (const [key, value] of settings) {
    await world.sql('INSERT INTO settings (key, value, updated_at) VALUES (?, ?, 0)', [key, value]);
  }
}

test('start-up recovers jobs that an earlier run left active', { timeout: 120_000 }, async (t) => {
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
  await waitFor('the tray', async () => (await world.trayMenu()).length > 0);
  assert.match(program.stderr, /^recovered 2 interrupted job\(s\)$/m);
  assert.equal(statSync(world.dataDir).mode & 0o777, 0o700);
  for (const suffix of ['', '-wal', '-shm']) {
    if (existsSync(world.database + suffix)) assert.equal(statSync(world.database + suffix).mode & 0o777, 0o600, suffix);
  }
  // The tray icon is one file in the runtime folder, not a new temporary folder per run.
  assert.deepEqual(readdirSync(tmp), []);
  assert.deepEqual(readdirSync(join(world.env.XDG_RUNTIME_DIR, 'vexa-gui')), ['vexa-gui-tray.png']);
  const rows = await world.sql(
    "SELECT id, status, stage, finished_at IS NOT NULL FROM jobs WHERE id <> 'c' ORDER BY id",
  );
  assert.deepEqual(rows, [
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
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

test('"打开下载目录" opens the download folder in the file manager', { timeout: 120_000 }, async (t) => {
  const world = await World.create('reveal');
  t.after(() => world.cleanup());
  const opened = world.installFakeFileManager();
  const downloads = join(world.root, '我的 下载');
  mkdirSync(downloads);
  await seedDatabase(world, [], [['downloadDir', JSON.stringify(downloads)]]);

  const program = world.launch();
  await waitFor('the tray', async () => (await world.trayMenu()).length > 0);
  await world.clickTray('打开下载目录');
  const [uri] = await waitFor('the file manager', async () => (opened().length ? opened() : null));
  assert.equal(openedPath(uri), downloads);

  // A folder that is gone is reported on standard error and nothing opens.
  rmSync(downloads, { recursive: true });
  await world.clickTray('打开下载目录');
  await waitFor('the failure line', async () => program.stderr.includes('open download dir failed: 文件或目录不存在'));
  assert.equal(opened().length, 1);
  await world.clickTray('退出');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

test('a second start leaves the running program and its jobs alone', { timeout: 120_000 }, async (t) => {
  const world = await World.create('second');
  t.after(() => world.cleanup());
  const first = world.launch();
  await waitFor('the first window', async () => (await visibleWindows(TITLE)).length === 1);
  await world.sql(seedJobSql, ['busy', 'https://example.com/busy', 'downloading', 1]);
  await requestClose((await visibleWindows(TITLE))[0]);
  await waitFor('the window to hide', async () => (await visibleWindows(TITLE)).length === 0);

  const second = world.launch();
  assert.deepEqual(await second.exited, { code: 0, signal: null });
  assert.equal(second.stderr, '');
  assert.deepEqual(await world.sql("SELECT status FROM jobs WHERE id = 'busy'"), [['downloading']]);
  // The running program brings its window forward instead.
  await waitFor('the first window to come back', async () => (await visibleWindows(TITLE)).length === 1);
  assert.equal(first.exit, null);

  await world.clickTray('退出');
  assert.deepEqual(await first.exited, { code: 0, signal: null });
});

test('closing hides the window; the tray and the shortcut bring it back', { timeout: 120_000 }, async (t) => {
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
    const [window] = await visibleWindows(TITLE);
    await requestClose(window);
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
    await requestClose((await visibleWindows(TITLE))[0]);
    await waitFor('the window to hide', async () => (await visibleWindows(TITLE)).length === 0);
    await world.clickTray('设置');
    await waitFor('the window to show', async () => (await visibleWindows(TITLE)).length === 1);
    await waitFor('the navigation', async () => (await navigations()).includes('settings'));
  });

  await t.test('the shortcut navigates to the new download once per press', async () => {
    await pressKeys('ctrl+alt+n');
    await waitFor('the navigation', async () => (await navigations()).includes('new'));
    assert.deepEqual(await navigations(), ['settings', 'new']);
  });

  await t.test('"退出" ends the program with code 0', async () => {
    await world.clickTray('退出');
    assert.equal(await waitFor('the exit code', () => world.recordedExit() !== null && String(world.recordedExit())), '0');
  });
});
