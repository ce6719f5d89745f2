// The window under pressure: busy loops beside the program, probes whose
// answers come after the bridge has been quiet for longer than the web
// engine keeps its script context for received messages, then a flood of
// bridge calls with answers all different, thumbnails and events, then a
// page probed through the view. The program must stay up and dump no core,
// and no web-engine call may come from another thread than the main one.
//
//   VEXA_STRESS_ROUNDS      rounds (default 3; bench/bridge_stress.sh runs many)
//   VEXA_STRESS_BUSY_LOOPS  busy loops beside the program (default 3)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { BINARY, World, engineProbeEnv, waitFor, waitForEqual } from './lib/harness.mjs';
import { startMediaServer } from './lib/media_server.mjs';

const PROBE = process.env.VEXA_ENGINE_PROBE;
if (!PROBE) throw new Error('VEXA_ENGINE_PROBE must name the preloaded probe');

const ROUNDS = Number(process.env.VEXA_STRESS_ROUNDS ?? 3);
const BUSY_LOOPS = Number(process.env.VEXA_STRESS_BUSY_LOOPS ?? 3);
// The feed trickles at this many bytes a second (734 bytes: about 15 s), so
// that its probes answer after more than ten quiet seconds of the bridge.
const SLOW_FEED_RATE = 50;
const QUIET_MS = 11_000;  // WebKit lets its context for received messages go after ten idle seconds
const SLOW_PROBES = 3;  // one through the view, the others straight through the bridge
const FLOOD = 1500;     // calls of the flood, each with an answer of its own

const byTestId = (id) => `document.querySelector('[data-testid="${id}"]')`;

// Types `link` into the view and presses 解析; resolves once the button says 解析 again.
async function probeInView(session, link) {
  await session.execute(
    `const input = document.querySelector('#media-url');
     input.value = arguments[0];
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
    [link],
  );
  await waitFor('the probe button to be enabled', () =>
    session.execute(`const b = ${byTestId('probe-button')}; return !!b && !b.disabled && b.getAttribute('aria-disabled') !== 'true';`));
  await session.execute(`${byTestId('probe-button')}.click()`);
}

const probeEnded = (session) =>
  session.execute(`const b = ${byTestId('probe-button')}; return !!b && b.textContent.trim() === '解析';`);

// Starts probes straight through the bridge; their outcomes land in window.__slow.
const SLOW = `
  const [url, count] = arguments;
  const s = window.__slow = { settled: 0, ok: 0, failed: [], earliest: null };
  const started = performance.now();
  for (let i = 0; i < count; i++) {
    window.__vexa.invoke('probe_media', { url: url + '?direct=' + i })
      .then((value) => { if (value && Array.isArray(value.entries)) s.ok++; else s.failed.push(JSON.stringify(value).slice(0, 200)); },
            (error) => { s.failed.push(JSON.stringify(error).slice(0, 200)); })
      .finally(() => {
        s.settled++;
        s.earliest = Math.min(s.earliest ?? Infinity, performance.now() - started);
      });
  }`;

// The flood: calls of names nobody knows (every answer a different text),
// the jobs, the settings, thumbnails and events by the hundred, all at once.
const FLOOD_SCRIPT = `
  const [round, count, thumbnail, done] = arguments;
  const s = window.__flood = { settled: 0, refused: 0, thumbnails: 0, events: 0, wrong: [] };
  const expect = (what, ok) => { if (!ok && s.wrong.length < 5) s.wrong.push(what); };
  window.__vexa.listen('stress:event', (e) => { s.events++; }).then(() => {
    const calls = [];
    for (let i = 0; i < count; i++) {
      const name = 'stress_' + round + '_' + i + '_' + 'x'.repeat(i % 97);
      calls.push(window.__vexa.invoke(name).then(
        () => expect(name + ' answered', false),
        (error) => { s.refused++; expect(name + ': ' + error, error === 'Command ' + name + ' not found'); }));
      if (i % 10 === 0)
        calls.push(window.__vexa.invoke('plugin:test|emit', { event: 'stress:event',
          payloads: Array.from({ length: 20 }, (_, k) => ({ round, i, k, text: 'payload ' + i + '/' + k })) }));
      if (i % 25 === 0) {
        calls.push(window.__vexa.invoke('list_jobs', {}));
        calls.push(window.__vexa.invoke('get_settings'));
      }
      if (i % 50 === 0)
        calls.push(window.__vexa.invoke('get_thumbnail', { url: thumbnail + '?round=' + round + '&i=' + i }).then((value) => {
          if (typeof value === 'string' && value.startsWith('data:image/jpeg;base64,')) s.thumbnails++;
        }));
    }
    for (const call of calls) call.catch((error) => expect(String(error), false)).finally(() => { s.settled++; });
    s.total = calls.length;
    done(null);
  });`;

// Busy loops on the machine for as long as the test runs.
function startBusyLoops(count) {
  return Array.from({ length: count }, () =>
    spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
}

// The program's backtrace from a core file, for the failure message.
function backtrace(core) {
  const gdb = spawnSync('gdb', ['-batch', '-nx', '-ex', 'bt 25', BINARY, core], { encoding: 'utf8', timeout: 120_000 });
  return `${gdb.stdout ?? ''}${gdb.stderr ?? ''}`.split('\n').filter((line) => /^#\d/.test(line)).join('\n');
}

test('the window stays up under probes, a flood of bridge calls, thumbnails and events beside busy loops', { timeout: 120_000 + ROUNDS * 150_000 }, async (t) => {
  const world = await World.create('stress');
  const media = await startMediaServer();
  const busy = startBusyLoops(BUSY_LOOPS);
  t.after(async () => {
    for (const loop of busy) loop.kill('SIGKILL');
    await media.stop();
    await world.cleanup();
  });
  const cores = join(world.root, 'cores');
  mkdirSync(cores);
  const probeLog = join(world.root, 'engine-probe.log');
  const session = await world.session({
    program: {
      coreDir: cores,
      env: engineProbeEnv(PROBE, probeLog),
    },
  });
  await waitFor('the environment report', () => session.execute("return !document.body.innerText.includes('检测中')"),
    { timeout: 60_000 });

  // A crash ends the program: say how, with the backtrace of its core.
  const ended = () => world.recordedExit() !== null || readdirSync(cores).length > 0;
  const assertAlive = async (when) => {
    if (!ended()) return;
    // The exit status is written once the core is whole.
    await waitFor('the exit status', () => world.recordedExit() !== null, { timeout: 120_000 }).catch(() => {});
    const exit = world.recordedExit();
    const traces = readdirSync(cores).map((name) => `${name}:\n${backtrace(join(cores, name))}`).join('\n');
    assert.fail(`the program ended ${when} (exit status ${exit}; a signal shows as 128 + its number)\n` +
      `${traces}\nstandard error, last lines:\n${world.stderr().split('\n').slice(-15).join('\n')}`);
  };
  // Waits for `probe` as long as the program runs; fails at once when it has ended.
  const waitAlive = async (what, probe, options) => {
    const value = await waitFor(what, async () => ended() || probe(), options);
    await assertAlive(`while waiting for ${what}`);
    return value;
  };

  const slowFeed = media.url(`/slow/${SLOW_FEED_RATE}/feed.xml`);
  for (let round = 1; round <= ROUNDS; round++) {
    await t.test(`round ${round}`, { skip: ended() && 'the program has ended' }, async () => {
      // The view and the bridge send nothing else while the slow probes run.
      await probeInView(session, `${slowFeed}?round=${round}`);
      await session.execute(SLOW, [slowFeed, SLOW_PROBES - 1]);
      await waitAlive('the slow probes to answer', async () => {
        const direct = await session.execute('return window.__slow');
        return (await probeEnded(session)) && direct.settled === SLOW_PROBES - 1 && direct;
      }, { timeout: 120_000, interval: 500 }).then((direct) => {
        assert.equal(direct.ok, SLOW_PROBES - 1, `direct probes: ${direct.failed.join('; ')}`);
        // Answers after WebKit has let go of the context their messages came in.
        assert.ok(direct.earliest > QUIET_MS, `the first slow probe answered after ${direct.earliest} ms`);
      });
      await waitForEqual('the feed\'s entries in the view', () => session.execute(`return ${byTestId('entry-count')}?.innerText ?? null`),
        '已选 3 / 3 项，默认全选');

      await session.executeAsync(FLOOD_SCRIPT, [round, FLOOD, media.url('/thumb.jpg')]);
      const flood = await waitAlive('the flood to be answered', async () => {
        const s = await session.execute('return window.__flood');
        return s.settled === s.total && s;
      }, { timeout: 120_000, interval: 250 });
      assert.deepEqual(flood.wrong, []);
      assert.equal(flood.refused, FLOOD);
      assert.equal(flood.thumbnails, FLOOD / 50);
      await waitAlive('every event', async () => (await session.execute('return window.__flood.events')) === (FLOOD / 10) * 20,
        { timeout: 30_000 });

      // A page through the view, thumbnail and all.
      await probeInView(session, media.url(`/page.html?round=${round}`));
      await waitAlive('the page probe with its thumbnail', async () => {
        return session.execute(`const img = document.querySelector('[data-testid="media-card"] img');
          return !!img && img.src.startsWith('data:image/jpeg;base64,') && img.complete;`);
      }, { timeout: 90_000, interval: 250 });
      // Whatever the engine does with what it let go, it does within a few seconds.
      await new Promise((resolve) => setTimeout(resolve, 3000));
      await assertAlive('after the round');
      t.diagnostic(`round ${round}: ${flood.total} calls and ${flood.events} events, load ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
    });
  }

  const offMain = existsSync(probeLog) ? readFileSync(probeLog, 'utf8').split('\n').filter(Boolean) : [];
  assert.deepEqual([...new Set(offMain.map((line) => line.slice(0, line.indexOf(' on thread '))))], [],
    'web-engine calls off the main thread');
  await assertAlive('at the end');
});
