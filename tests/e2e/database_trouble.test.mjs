// The database in trouble: held locked by another program, or on a full disk.
// Every job still reaches its true end once the trouble is gone, the queue
// moves on by itself, and a start that cannot use the database says why.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, closeSync, existsSync, mkdirSync, openSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { requestClose, run, visibleWindows, waitFor, windowTypes, World } from './lib/harness.mjs';
import { invoke, jobRow, timed, waitForStatus } from './lib/jobs.mjs';

const TITLE = 'Vexa GUI';

// Another program holding the database's write lock until `release()`.
async function lockDatabase(path) {
  const script = [
    'import sqlite3, sys',
    'db = sqlite3.connect(sys.argv[1], isolation_level=None)',
    "db.execute('BEGIN EXCLUSIVE')",
    "print('locked', flush=True)",
    'sys.stdin.readline()',
    "db.execute('COMMIT')",
  ].join('\n');
  const locker = spawn('/usr/bin/python3', ['-c', script, path], { stdio: ['pipe', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => locker.once('exit', resolve));
  await new Promise((resolve, reject) => {
    locker.stdout.on('data', (chunk) => String(chunk).includes('locked') && resolve());
    locker.once('exit', (code) => reject(new Error(`the locker ended with ${code}`)));
  });
  return {
    release: async () => {
      locker.stdin.end('\n');
      await ended;
    },
    kill: () => locker.exitCode === null && locker.kill('SIGKILL'),
  };
}

// A yt-dlp that writes its file and names it once `go` exists.
function installEngine(world) {
  const out = join(world.root, 'out');
  mkdirSync(out, { recursive: true });
  const go = join(world.root, 'go');
  const script = join(world.root, 'yt-dlp');
  writeFileSync(
    script,
    `#!/bin/sh\nif [ "$1" = --version ]; then echo 2023.03.04; exit 0; fi\n` +
      `while [ ! -e '${go}' ]; do sleep 0.05; done\n` +
      `echo media > '${out}'/$$.mp4\necho "__VEXA_FILE__ \\"${out}/$$.mp4\\""\n`,
  );
  chmodSync(script, 0o755);
  return { env: { VEXA_YTDLP: script }, out, go: () => writeFileSync(go, '') };
}

// Lets the program create its database once, then queues `ids` in order.
async function queueJobs(world, out, ids, settings = [['concurrency', '1']]) {
  const first = world.launch();
  await world.trayUp('the tray of the first start');
  await world.clickTray('退出');
  assert.deepEqual(await world.ended(first), { code: 0, signal: null });
  for (const [key, value] of settings) await world.sql('INSERT INTO settings (key, value, updated_at) VALUES (?, ?, 0)', [key, value]);
  let createdAt = 1;
  for (const id of ids) {
    await world.sql(
      "INSERT INTO jobs (id, url, preset, output_dir, status, created_at) VALUES (?, ?, 'best', ?, 'queued', ?)",
      [id, `http://127.0.0.1:9/${id}`, out, createdAt++],
    );
  }
}

async function quit(world, program) {
  await world.clickTray('退出');
  assert.deepEqual(await world.ended(program), { code: 0, signal: null });
}

test('a database locked by another program across a job\'s end: the job completes, the next starts by itself', { timeout: 480_000 }, async (t) => {
  const world = await World.create('db-locked');
  let locker;
  t.after(async () => {
    locker?.kill();
    await world.cleanup();
  });
  const engine = installEngine(world);
  await queueJobs(world, engine.out, ['a', 'b']);

  const program = world.launch({ env: engine.env });
  await waitForStatus(world, 'a', 'downloading', 30_000);
  locker = await lockDatabase(world.database);
  engine.go();

  // The finished download cannot be stored while the lock holds...
  await waitFor('the refused outcome', async () => /job a: storing the outcome failed, trying again: .*database is locked/.test(program.stderr), { timeout: 60_000 });
  assert.equal((await jobRow(world, 'a')).status, 'downloading');
  assert.equal((await jobRow(world, 'b')).status, 'queued');

  // ...and is, once it is gone; nothing else wakes the queue.
  await locker.release();
  const a = await waitForStatus(world, 'a', 'completed', 60_000);
  assert.ok(existsSync(a.outputPath));
  // The file named while the lock held is the job's own, so removing the job with its files finds it.
  const [[files]] = await world.sql("SELECT output_files FROM jobs WHERE id = 'a'");
  assert.deepEqual(JSON.parse(files).outputs.map((f) => f.path), [a.outputPath]);
  await waitForStatus(world, 'b', 'completed', 60_000);
  // Its standard error comes through a pipe that node reads when it gets to it.
  await waitFor('the stored outcome on standard error', async () => /job a: outcome stored after the database answered again/.test(program.stderr));
  await quit(world, program);
});

test('a full disk under the data folder, then freed: the job reaches its true end', { timeout: 480_000 }, async (t) => {
  if (process.getuid() !== 0) return t.skip('mounting a small file system needs root');
  const world = await World.create('disk-full');
  let mounted = false;
  t.after(async () => {
    if (mounted) await run('umount', ['-l', world.dataDir]);
    await world.cleanup();
  });
  mkdirSync(world.dataDir, { recursive: true, mode: 0o700 });
  await run('mount', ['-t', 'tmpfs', '-o', 'size=2m,mode=0700', 'tmpfs', world.dataDir]);
  mounted = true;
  const engine = installEngine(world);
  await queueJobs(world, engine.out, ['a', 'b']);

  const program = world.launch({ env: engine.env });
  await waitForStatus(world, 'a', 'downloading', 30_000);
  const filler = join(world.dataDir, 'filler');
  fillUp(filler);
  engine.go();

  await waitFor('the refused outcome', async () => /job a: storing the outcome failed, trying again: .*full/.test(program.stderr), { timeout: 60_000 });
  assert.equal((await jobRow(world, 'a')).status, 'downloading');
  rmSync(filler);
  await waitForStatus(world, 'a', 'completed', 60_000);
  await waitForStatus(world, 'b', 'completed', 60_000);
  await quit(world, program);
});

test('a job that starts while another program holds the lock downloads, its rows catch up, and the window reads meanwhile', { timeout: 480_000 }, async (t) => {
  const world = await World.create('db-locked-at-start');
  let locker;
  let session;
  t.after(async () => {
    locker?.kill();
    if (session) await world.quitSession(session).catch(() => {});
    await world.cleanup();
  });
  const out = join(world.root, 'out');
  mkdirSync(out, { recursive: true });
  const hold = join(world.root, 'hold');
  const wrote = join(world.root, 'wrote');
  const script = join(world.root, 'yt-dlp');
  // Its version check waits while `hold` exists, which keeps a claimed job
  // `starting`; then it downloads with progress lines and names its file.
  writeFileSync(
    script,
    `#!/bin/sh\nif [ "$1" = --version ]; then while [ -e '${hold}' ]; do sleep 0.05; done; echo 2023.03.04; exit 0; fi\n` +
      `for n in 25 50 75 100; do echo "__VEXA_DL__ {\\"downloaded_bytes\\": $n, \\"total_bytes\\": 100}"; sleep 0.5; done\n` +
      `echo media > '${out}'/$$.mp4\necho "__VEXA_FILE__ \\"${out}/$$.mp4\\""\ntouch '${wrote}'\n`,
  );
  chmodSync(script, 0o755);
  session = await world.session({ env: { VEXA_YTDLP: script } });
  writeFileSync(hold, '');
  const added = await invoke(session, 'enqueue_job', { request: { url: 'http://127.0.0.1:9/held', preset: 'best', outputDir: out } });
  assert.ok(added.ok, JSON.stringify(added));
  const { id } = added.value;
  await waitForStatus(world, id, 'starting', 30_000);
  locker = await lockDatabase(world.database);
  const lockedAt = Date.now();
  rmSync(hold);

  // The window's reads answer while the job's writes wait for the lock, for
  // 14 s and until the download has written its file (the lock holds 20 s).
  const took = { list_jobs: [], get_settings: [] };
  while (Date.now() - lockedAt < 14_000 || (!existsSync(wrote) && Date.now() - lockedAt < 19_000)) {
    for (const cmd of Object.keys(took)) {
      const { answer, took: ms } = await timed(session, cmd, {});
      assert.ok(answer.ok, `${cmd}: ${JSON.stringify(answer).slice(0, 200)}`);
      took[cmd].push(ms);
    }
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  for (const [cmd, times] of Object.entries(took)) {
    const worst = Math.max(...times);
    console.log(`${cmd} while locked: ${times.length} calls, worst ${worst} ms`);
    // Well under the 5 s a statement waits for another program's lock: no read waited behind a write.
    assert.ok(worst < 4_000, `${cmd} took ${worst} ms`);
  }
  // The download went on meanwhile; the job is still active in the table.
  assert.ok(existsSync(wrote), 'the download waited for the database');
  assert.equal((await jobRow(world, id)).status, 'starting');
  // A write the window asks for is refused as before.
  const refused = await invoke(session, 'enqueue_job', { request: { url: 'http://127.0.0.1:9/other', preset: 'best', outputDir: out } });
  assert.equal(refused.ok, false);
  assert.equal(refused.error.code, 'db_error');
  assert.match(refused.error.detail, /database is locked/);
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, lockedAt + 20_000 - Date.now())));

  await locker.release();
  const done = await waitForStatus(world, id, 'completed', 60_000);
  assert.ok(existsSync(done.outputPath));
  const [[files]] = await world.sql('SELECT output_files FROM jobs WHERE id = ?', [id]);
  assert.deepEqual(JSON.parse(files).outputs.map((f) => f.path), [done.outputPath]);
});

// Writes to `path` until the file system has no room left.
function fillUp(path) {
  const fd = openSync(path, 'w');
  const block = Buffer.alloc(64 * 1024, 1);
  try {
    for (;;) writeSync(fd, block);
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
  } finally {
    closeSync(fd);
  }
  // The last partial block too.
  const small = openSync(path, 'a');
  try {
    for (;;) writeSync(small, Buffer.alloc(512, 1));
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
  } finally {
    closeSync(small);
  }
}

test('a start while another program holds the database locked says why in a dialog and on standard error', { timeout: 480_000 }, async (t) => {
  const world = await World.create('db-locked-start');
  let locker;
  t.after(async () => {
    locker?.kill();
    await world.cleanup();
  });
  const first = world.launch();
  await world.trayUp('the tray of the first start');
  await quit(world, first);

  locker = await lockDatabase(world.database);
  const program = world.launch();
  await waitFor('the reason on standard error', async () => program.stderr.includes('database is locked'), { timeout: 60_000 });
  const line = program.stderr.split('\n').find((text) => text.includes('database is locked'));
  assert.ok(line.startsWith('error while setting up the application: db_error: 本地数据库操作失败'), line);
  assert.ok(line.includes(world.database), line);

  // The main window goes; the dialog stays until the user closes it.
  const dialog = await waitFor('the dialog alone', async () => {
    const shown = await visibleWindows(TITLE);
    if (shown.length !== 1) return null;
    return (await windowTypes(shown[0])).includes('_NET_WM_WINDOW_TYPE_DIALOG') ? shown[0] : null;
  });
  assert.equal(program.exit, null);
  await requestClose(dialog);
  assert.deepEqual(await world.ended(program), { code: 1, signal: null });
});
