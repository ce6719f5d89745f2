// Every video keeps a file of its own in the real window: long titles that
// differ only at their end, and one link queued into a folder and into a
// symlink to that folder, with the real yt-dlp against the local media site.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { World } from './lib/harness.mjs';
import { jobRow, mediaFiles, waitForStatus } from './lib/jobs.mjs';
import { startMediaServer } from './lib/media_server.mjs';

const OPTIONS = {
  writeSubs: false, writeAutoSubs: false, subLangs: '', embedSubs: false, embedThumbnail: false,
  addMetadata: false, writeInfoJson: false, embedChapters: false, sponsorblock: false,
  sponsorblockRemove: '', archive: false, sections: '',
};
const ACTIVE = ['starting', 'downloading', 'postprocessing'];

const invoke = (session, cmd, args = {}) => session.executeAsync(
  `const [cmd, args, done] = arguments;
   window.__vexa.invoke(cmd, args).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
  [cmd, args],
);

const request = (url, outputDir) =>
  ({ url, title: null, uploader: null, thumbnail: null, duration: null, preset: 'best', outputDir, options: OPTIONS });

async function enqueueAll(session, requests) {
  const answer = await invoke(session, 'enqueue_jobs', { requests });
  assert.equal(answer.ok, true, `enqueue_jobs failed: ${JSON.stringify(answer.error)}`);
  return answer.value;
}

// Two titles of 70 characters that differ only in their last one.
const longTitles = (tag) => ['1', '2'].map((end) => `${tag} `.padEnd(69, 'long title words ') + end);
const titledPage = (media, title, id, bytes) =>
  media.url(`/titled/${bytes}/${encodeURIComponent(title)}/${id}.html`);

async function source(media, bytes) {
  return Buffer.from(await (await fetch(media.url(`/sized/${bytes}.mp4`))).arrayBuffer());
}

test('every video gets a file of its own', { timeout: 300_000 }, async (t) => {
  const world = await World.create('file-names');
  const media = await startMediaServer();
  t.after(async () => {
    await media.stop();
    await world.cleanup();
  });
  const session = await world.session();
  const folder = (name) => {
    const dir = join(world.root, 'downloads', name);
    mkdirSync(dir, { recursive: true });
    return dir;
  };

  // Queues two pages whose titles agree but for their last character into one
  // folder; each file must hold its own page's video.
  const twoLongTitles = async (out, tag, sizes) => {
    const titles = longTitles(tag);
    assert.deepEqual(titles.map((title) => title.length), [70, 70]);
    const jobs = await enqueueAll(session, titles.map((title, at) =>
      request(titledPage(media, title, `${tag}-${at}`, sizes[at]), out)));
    const rows = await Promise.all(jobs.map((job) => waitForStatus(world, job.id, 'completed')));
    assert.notEqual(rows[0].outputPath, rows[1].outputPath);
    for (const [at, row] of rows.entries())
      assert.ok(readFileSync(row.outputPath).equals(await source(media, sizes[at])), `${row.outputPath} is not its own video`);
    assert.equal(mediaFiles(out).length, 2, `files: ${mediaFiles(out)}`);
  };

  await t.test('two long titles differing at the end, queued together, give two files', async () => {
    await twoLongTitles(folder('together'), 'together', [300_000, 500_000]);
  });

  await t.test('one slow link queued into a folder and into a symlink to it never runs twice at once', async () => {
    const out = folder('real');
    const alias = join(world.root, 'downloads', 'alias');
    symlinkSync(out, alias);
    const size = 600_000;
    const link = media.url(`/slow/200000/sized/${size}.mp4`);
    const jobs = await enqueueAll(session, [request(link, out), request(link, alias)]);
    let both = null;
    for (;;) {
      // Both statuses from one read, so they belong to one moment.
      const statuses = (await world.sql('SELECT status FROM jobs WHERE id IN (?, ?)', jobs.map((job) => job.id)))
        .map(([status]) => status);
      if (statuses.every((status) => ACTIVE.includes(status))) both = statuses;
      if (statuses.every((status) => ['completed', 'failed', 'cancelled'].includes(status))) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal(both, null, `both jobs ran at once: ${both}`);
    const expected = await source(media, size);
    for (const job of jobs) {
      const row = await jobRow(world, job.id);
      assert.equal(row.status, 'completed', `${job.id}: ${row.errorCode} ${row.errorMessage}`);
      assert.ok(readFileSync(row.outputPath).equals(expected), `${row.outputPath} differs from the source`);
    }
  });

  await t.test('at concurrency 1 the two long titles still give two files', async () => {
    const current = await invoke(session, 'get_settings');
    assert.equal(current.ok, true);
    const saved = await invoke(session, 'save_settings', { settings: { ...current.value, concurrency: 1 } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await twoLongTitles(folder('one-at-a-time'), 'single', [310_000, 510_000]);
  });
});
