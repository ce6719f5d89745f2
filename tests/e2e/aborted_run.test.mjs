// A run that ends without a quit (the web engine aborts the whole program when
// a web process dies before its launch has finished, or any other abort): its
// downloads show 已中断 at the next start, and 重试 resumes each from the
// partial file it left, with Debian's yt-dlp and with a current one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, waitForEqual, World } from './lib/harness.mjs';
import { ENGINES, invoke, jobRow, openView, shownRow, waitForStatus } from './lib/jobs.mjs';
import { startMediaServer } from './lib/media_server.mjs';


const SIZE = 2_000_000;
const PATH = `/dir/${SIZE}/aborted.mp4`;

// The processes whose command line holds `text`.
function processesWith(text) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes(text)) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

for (const engine of ENGINES) {
  test(`an aborted run's download shows 已中断 and 重试 resumes it (${engine.name})`, { timeout: 300_000 }, async (t) => {
    if (!existsSync(engine.path)) return t.skip(`${engine.path} is not there`);
    const world = await World.create('aborted-run');
    const media = await startMediaServer();
    t.after(async () => {
      await media.stop();
      await world.cleanup();
    });
    const out = join(world.root, 'downloads');
    mkdirSync(out, { recursive: true });
    const link = media.url(`/slow/300000${PATH}`);
    const env = { VEXA_YTDLP: engine.path };

    let session = await world.session({ env });
    const enqueued = await invoke(session, 'enqueue_job', { request: { url: link, preset: 'best', outputDir: out } });
    assert.equal(enqueued.ok, true, JSON.stringify(enqueued));
    const { id } = enqueued.value;
    const partial = join(out, 'aborted [aborted].mp4.part');
    await waitFor('a third of the file on disk', async () =>
      (await jobRow(world, id))?.status === 'downloading' && existsSync(partial) && statSync(partial).size >= SIZE / 3,
    { timeout: 120_000 });

    // The program ends as an abort ends it: no quit, no cancel, no row written.
    const pid = world.programPid();
    process.kill(pid, 'SIGABRT');
    await world.exitStatus();
    world.driver.stop();
    rmSync(world.exitFile);
    // Its yt-dlp ends with it.
    await waitFor('the aborted run\'s yt-dlp to end', () => processesWith(link).length === 0);
    const kept = statSync(partial).size;
    assert.ok(kept >= SIZE / 3 && kept < SIZE, `${kept} bytes kept`);

    session = await world.session({ env });
    // The page may mount before the start-up has marked what the last run left.
    await waitForEqual('the job marked interrupted', async () => (await jobRow(world, id)).status, 'interrupted');
    await openView(session, '历史');
    const shown = await waitFor('the row in 历史', async () => shownRow(session, id));
    assert.equal(shown.badge, '已中断', JSON.stringify(shown));

    // Every progress the retry reports counts from the kept bytes on.
    await session.executeAsync(
      `const [id, done] = arguments;
       window.__resumed = [];
       window.__vexa.listen('job:updated', (e) => {
         if (e.payload.id === id && e.payload.progress?.downloadedBytes != null) window.__resumed.push(e.payload.progress.downloadedBytes);
       }).then(() => done(null));`,
      [id],
    );
    const retried = await invoke(session, 'retry_job', { id });
    assert.equal(retried.ok, true, JSON.stringify(retried));
    const row = await waitForStatus(world, id, 'completed');
    const source = Buffer.from(await (await fetch(media.url(PATH))).arrayBuffer());
    assert.ok(readFileSync(row.outputPath).equals(source), 'the resumed file differs from the source');
    // The page hears of the progress on its own time.
    const reported = await waitFor('the retry\'s progress in the page', async () => {
      const seen = await session.execute('return window.__resumed;', []);
      return seen.length > 0 && seen;
    }).catch(() => []);
    assert.ok(reported.length > 0, 'the retry reported no progress');
    assert.ok(Math.min(...reported) >= kept, `the retry began below the kept ${kept} bytes: ${reported.slice(0, 5)}`);
    await world.quitSession(session);
  });
}
