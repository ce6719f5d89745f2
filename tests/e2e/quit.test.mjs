// Quitting while the page has thousands of calls in flight and two downloads
// send their progress: the program ends with code 0, dumps no core, leaves
// none of its processes behind, and no web-engine call is ever made off its
// main thread. A probe preloaded into the program records any such call and
// holds its final exit open, so that late answers meet a loop that has ended.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { World, engineProbeEnv, waitFor } from './lib/harness.mjs';
import { invoke, jobRequest, jobRow } from './lib/jobs.mjs';
import { startMediaServer } from './lib/media_server.mjs';

const PROBE = process.env.VEXA_ENGINE_PROBE;
if (!PROBE) throw new Error('VEXA_ENGINE_PROBE must name the preloaded probe');

const ROUNDS = 6;
const IN_FLIGHT = 2500;  // calls the page keeps open until the program ends
const EXIT_HOLD_MS = 1000;

// Processes whose environment carries `mark`: the program and everything it started.
function marked(mark) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(mark)) {
        found.push(`${name} ${readFileSync(`/proc/${name}/comm`, 'utf8').trim()}`);
      }
    } catch {
      // Gone meanwhile, or a zombie: not running.
    }
  }
  return found;
}

// The probe's lines counted by function: {name: calls}.
function callsOffMain(log) {
  const counts = {};
  const text = existsSync(log) ? readFileSync(log, 'utf8') : '';
  for (const line of text.split('\n').filter(Boolean)) {
    const name = line.slice(0, line.indexOf(' on thread '));
    counts[name] = (counts[name] ?? 0) + 1;
  }
  return counts;
}

// Keeps `width` calls in flight from the page: jobs and settings read by tasks,
// answers made on the main thread, events sent by a task, names that are
// refused, and thumbnails that take a quarter of a second each, four at a time,
// so that tasks still answer after the loop has ended. Counts what was
// answered and the events received.
const STRESS = `
  const [width, thumbnail, done] = arguments;
  const s = window.__stress = { sent: 0, settled: 0, events: 0, progress: 0 };
  const calls = [
    () => window.__vexa.invoke('list_jobs', {}),
    () => window.__vexa.invoke('get_settings'),
    () => window.__vexa.invoke('app_info'),
    () => window.__vexa.invoke('plugin:test|emit', { event: 'stress:event', payloads: Array(20).fill({ n: 1 }) }),
    () => window.__vexa.invoke('no_such_command'),
    () => window.__vexa.invoke('get_thumbnail', { url: thumbnail + '?n=' + s.sent }),
  ];
  const next = () => {
    const call = calls[s.sent++ % calls.length];
    call().catch(() => {}).finally(() => { s.settled++; next(); });
  };
  Promise.all([
    window.__vexa.listen('stress:event', () => { s.events++; }),
    window.__vexa.listen('job:updated', (e) => { if (e.payload.progress?.downloadedBytes > 0) s.progress++; }),
  ]).then(() => {
    for (let i = 0; i < width; i++) next();
    done(null);
  });`;

test('quitting while thousands of calls and two downloads are in flight ends cleanly', { timeout: 460_000 }, async (t) => {
  const world = await World.create('quit');
  const media = await startMediaServer();
  t.after(async () => {
    await media.stop();
    await world.cleanup();
  });
  const cores = join(world.root, 'cores');
  mkdirSync(cores);
  const out = join(world.root, 'downloads');
  mkdirSync(out);

  // A crash here would leave a core file: check that one does.
  spawnSync('sh', ['-c', 'ulimit -c unlimited; kill -SEGV $$'], { cwd: cores });
  const coresWork = readdirSync(cores).length > 0;
  if (!coresWork) t.diagnostic('this machine writes no core files into the working folder; the exit status still shows a crash');
  rmSync(cores, { recursive: true });
  mkdirSync(cores);

  for (let round = 0; round < ROUNDS; round++) {
    const how = round % 2 === 0 ? 'tray' : 'app_quit';
    await t.test(`round ${round + 1}: quit by ${how === 'tray' ? '退出' : 'app_quit'}`, async () => {
      const tag = `${world.root}-${round}`;
      const mark = `VEXA_E2E_QUIT_ROUND=${tag}`;
      const probeLog = join(world.root, `probe-${round}.log`);
      const session = await world.session({
        program: {
          coreDir: cores,
          env: {
            ...engineProbeEnv(PROBE, probeLog),
            VEXA_ENGINE_PROBE_EXIT_MS: EXIT_HOLD_MS,
            VEXA_E2E_QUIT_ROUND: tag,
          },
        },
      });

      const jobs = [];
      for (const k of [0, 1]) {
        const answer = await invoke(session, 'enqueue_job', {
          request: jobRequest(media.url(`/slow/50000/sized/${3_000_000 + round * 2 + k}.mp4`), out),
        });
        assert.equal(answer.ok, true, JSON.stringify(answer.error));
        jobs.push(answer.value);
      }
      await waitFor('both downloads to run', async () => {
        const rows = await Promise.all(jobs.map((job) => jobRow(world, job.id)));
        return rows.every((row) => row.status === 'downloading');
      }, { timeout: 30_000 });

      await session.executeAsync(STRESS, [IN_FLIGHT, media.url('/slow/30000/thumb.jpg')]);
      const stress = () => session.execute('return window.__stress');
      // Quit once answers, events and progress all flow, with most calls still open.
      const atQuit = await waitFor('answers, events and progress', async () => {
        const s = await stress();
        return s.settled >= 500 + round * 100 && s.events > 0 && s.progress > 0 && s;
      }, { timeout: 60_000 });
      const before = marked(mark);
      assert.ok(before.some((line) => / WebKitWebProces/.test(line)), before.join(', '));
      t.diagnostic(`round ${round + 1}: ${atQuit.settled} calls answered and ${atQuit.sent - atQuit.settled} open, ${atQuit.events} events ` +
        `and ${atQuit.progress} progress updates received at the quit; processes: ${before.map((line) => line.split(' ')[1]).join(', ')}`);

      if (how === 'tray') {
        await world.clickTray('退出');
      } else {
        try {
          await session.execute("window.__vexa.invoke('app_quit', {}); return null;");
        } catch {
          // The program may end before the driver has its answer.
        }
      }
      const code = await world.exitStatus();
      assert.equal(code, '0', `exit status ${code}; a signal shows as 128 + its number`);
      world.driver.stop();
      rmSync(world.exitFile, { force: true });

      // Its downloads go with it at once, whatever its web processes take.
      const children = await waitFor('the downloads to end', async () => {
        const found = marked(mark).filter((line) => / (vexa-child-guar|yt-dlp)$/.test(line));
        return found.length === 0 ? [] : null;
      }, { timeout: 2_000 }).catch(() => marked(mark));
      assert.deepEqual(children, [], `downloads still running 2 s after the quit (of ${before.join(', ')})`);
      const left = await waitFor('every process of the program to end', async () => {
        const found = marked(mark);
        return found.length === 0 ? [] : null;
      }, { timeout: 20_000 }).catch(() => marked(mark));
      assert.deepEqual(left, [], `still running after the quit (of ${before.join(', ')})`);
      assert.deepEqual(readdirSync(cores), [], 'a core was dumped');
      assert.deepEqual(callsOffMain(probeLog), {}, 'web-engine calls off the main thread, by function');
      assert.doesNotMatch(world.stderr(), /main-thread work/);
    });
  }
});
