// A quit while the program waits for children that are slow to answer: a
// yt-dlp whose "--version" takes ten minutes, asked by the status bar, the
// update check and a download's set-up. Whether the program quits from the
// tray, from the page or is killed, none of its processes outlives it: not
// the shell of the version query, nor the sleep it started.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { World, waitFor } from './lib/harness.mjs';
import { invoke, jobRequest, jobRow } from './lib/jobs.mjs';

const MARK = 'VEXA_E2E_QUIT_CHILDREN';

// Processes whose environment carries `mark` (the program and everything it
// started, however far down and whoever their parent is now), as "pid comm parent".
function marked(mark) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(mark)) continue;
      const stat = readFileSync(`/proc/${name}/stat`, 'latin1');
      const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (state === 'Z') continue;  // ended, waiting for its parent to reap it
      found.push(`${name} ${readFileSync(`/proc/${name}/comm`, 'utf8').trim()} (parent ${parent})`);
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

const named = (found, comm) => found.filter((line) => line.split(' ')[1] === comm);

// What a failed round leaves must not outlive the test.
function killMarked(mark) {
  for (const line of marked(mark)) {
    try {
      process.kill(Number(line.split(' ')[0]), 'SIGKILL');
    } catch {}
  }
}

test('no child of the program outlives it, whatever it was waiting for', { timeout: 280_000 }, async (t) => {
  const world = await World.create('quit-children');
  const marks = [];
  t.after(async () => {
    for (const mark of marks) killMarked(mark);
    await world.cleanup();
  });
  const engine = join(world.root, 'yt-dlp');
  writeFileSync(engine, '#!/bin/sh\nif [ "$1" = --version ]; then sleep 600; echo 2023.03.04; exit 0; fi\nexit 1\n');
  chmodSync(engine, 0o755);
  const out = join(world.root, 'downloads');
  mkdirSync(out);

  for (const how of ['tray', 'app_quit', 'kill']) {
    await t.test(`ended by ${how === 'tray' ? '退出' : how === 'kill' ? 'kill -9' : 'app_quit'}`, async () => {
      const mark = `${MARK}=${world.root}-${how}`;
      marks.push(mark);
      const session = await world.session({
        program: { env: { VEXA_YTDLP: engine, [MARK]: mark.slice(MARK.length + 1) } },
      });
      // The status bar asks at start-up; the update check and a download's
      // set-up (which waits for the tool without a time limit) ask too.
      await session.execute("window.__vexa.invoke('check_environment', {}); window.__vexa.invoke('check_engine_update', {}); return null;");
      const enqueued = await invoke(session, 'enqueue_job', { request: jobRequest(`https://example.org/${how}`, out) });
      assert.equal(enqueued.ok, true, JSON.stringify(enqueued.error));
      await waitFor('the download to wait for the tool', async () =>
        (await jobRow(world, enqueued.value.id))?.status === 'starting');
      const before = await waitFor('three version queries to wait', () => {
        const found = marked(mark);
        return named(found, 'sleep').length >= 3 && found;
      }, { timeout: 60_000 });
      t.diagnostic(`${how}: ${before.join(', ')}`);

      if (how === 'tray') {
        await world.clickTray('退出');
      } else if (how === 'app_quit') {
        try {
          await session.execute("window.__vexa.invoke('app_quit', {}); return null;");
        } catch {
          // The program may end before the driver has its answer.
        }
      } else {
        process.kill(world.programPid(), 'SIGKILL');
      }
      const code = await world.exitStatus();
      assert.equal(code, how === 'kill' ? '137' : '0');
      world.driver.stop();
      rmSync(world.exitFile, { force: true });

      // The version queries go at once; the web engine's processes follow.
      const queries = await waitFor('the version queries to end', () => {
        const found = marked(mark).filter((line) => /^\d+ (sh|sleep|yt-dlp|vexa-child-guar) /.test(line));
        return found.length === 0 ? [] : null;
      }, { timeout: 5_000 }).catch(() => marked(mark));
      assert.deepEqual(queries, [], `still running after the program ended (of ${before.join(', ')})`);
      const left = await waitFor('every process of the program to end', () => {
        const found = marked(mark);
        return found.length === 0 ? [] : null;
      }, { timeout: 20_000 }).catch(() => marked(mark));
      assert.deepEqual(left, [], `still running after the program ended (of ${before.join(', ')})`);
    });
  }
});
