// The window's reads while another program holds the database's write lock:
// five downloads run (a fake yt-dlp printing progress every 0.3 s), then a
// python3 process holds BEGIN EXCLUSIVE for 90 s (or the first argument, in
// seconds) while list_jobs and get_settings are called from the page every
// 250 ms. Prints the median, p95 and worst latency of each. Run it with
// bench/busy_window.sh.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { World } from '../tests/e2e/lib/harness.mjs';
import { waitForStatus } from '../tests/e2e/lib/jobs.mjs';

const HOLD = Number(process.argv[2] ?? 90);
const invoke = (session, cmd, args = {}) =>
  session.executeAsync(
    `const [cmd, args, done] = arguments;
     window.__vexa.invoke(cmd, args).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    [cmd, args],
  );

async function holdDatabase(path, seconds) {
  const script = [
    'import sqlite3, sys, time',
    'db = sqlite3.connect(sys.argv[1], isolation_level=None)',
    "db.execute('BEGIN EXCLUSIVE')",
    "print('locked', flush=True)",
    'time.sleep(float(sys.argv[2]))',
    "db.execute('COMMIT')",
  ].join('\n');
  const locker = spawn('/usr/bin/python3', ['-c', script, path, String(seconds)], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve) => locker.stdout.on('data', (chunk) => String(chunk).includes('locked') && resolve()));
  return locker;
}

const world = await World.create('bench-busy');
let session;
let locker;
try {
  const out = join(world.root, 'out');
  mkdirSync(out, { recursive: true });
  const engine = join(world.root, 'yt-dlp');
  writeFileSync(
    engine,
    `#!/bin/sh\nif [ "$1" = --version ]; then echo 2023.03.04; exit 0; fi\n` +
      `i=0; while [ $i -lt 1000 ]; do echo "__VEXA_DL__ {\\"downloaded_bytes\\": $i, \\"total_bytes\\": 1000}"; sleep 0.3; i=$((i+1)); done\n`,
  );
  chmodSync(engine, 0o755);
  session = await world.session({ env: { VEXA_YTDLP: engine } });
  const settings = (await invoke(session, 'get_settings')).value;
  await invoke(session, 'save_settings', { settings: { ...settings, concurrency: 5 } });
  const ids = [];
  for (let n = 0; n < 5; n++) {
    const added = await invoke(session, 'enqueue_job', { request: { url: `http://127.0.0.1:9/v${n}`, preset: 'best', outputDir: out } });
    ids.push(added.value.id);
  }
  for (const id of ids) await waitForStatus(world, id, 'downloading', 60_000);

  locker = await holdDatabase(world.database, HOLD);
  const lockedAt = Date.now();
  const took = { list_jobs: [], get_settings: [] };
  let failed = 0;
  while (Date.now() - lockedAt < HOLD * 1000 - 1000) {
    for (const cmd of Object.keys(took)) {
      const started = Date.now();
      const answer = await invoke(session, cmd, {});
      took[cmd].push(Date.now() - started);
      if (!answer.ok) failed++;
    }
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  console.log(`outside BEGIN EXCLUSIVE held ${HOLD} s, five downloads running`);
  for (const [cmd, times] of Object.entries(took)) {
    const sorted = [...times].sort((a, b) => a - b);
    const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
    console.log(`${cmd.padEnd(13)} ${times.length} calls   median ${at(0.5)} ms   p95 ${at(0.95)} ms   worst ${sorted.at(-1)} ms`);
  }
  if (failed) console.log(`${failed} reads failed`);
} finally {
  locker?.kill('SIGKILL');
  if (session) await world.quitSession(session).catch(() => {});
  await world.cleanup();
}
