// Every video keeps a file of its own in the real window: long titles that
// differ only at their end, and one link queued into a folder and into a
// symlink to that folder, with the real yt-dlp against the local media site.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { World, waitFor } from './lib/harness.mjs';
import { invoke, jobRow, mediaFiles, waitForStatus } from './lib/jobs.mjs';
import { startMediaServer } from './lib/media_server.mjs';

const OPTIONS = {
  writeSubs: false, writeAutoSubs: false, subLangs: '', embedSubs: false, embedThumbnail: false,
  addMetadata: false, writeInfoJson: false, embedChapters: false, sponsorblock: false,
  sponsorblockRemove: '', archive: false, sections: '',
};
const ACTIVE = ['starting', 'downloading', 'postprocessing'];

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

const fetched = async (media, path) => Buffer.from(await (await fetch(media.url(path))).arrayBuffer());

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

  await t.test('the same video through other links completes on its file, again after the file was deleted', async () => {
    const out = folder('same-video');
    const completedRow = async (url) => {
      const [job] = await enqueueAll(session, [request(url, out)]);
      return waitForStatus(world, job.id, 'completed');
    };
    const expected = await fetched(media, '/dir/300000/clip.mp4');
    const first = await completedRow(media.url('/dir/300000/clip.mp4'));
    for (const link of ['/dir/300000/clip.mp4?utm_source=30', '/dir/300000/clip.mp4#x']) {
      const row = await completedRow(media.url(link));
      assert.equal(row.outputPath, first.outputPath, link);
    }
    assert.ok(readFileSync(first.outputPath).equals(expected));
    rmSync(first.outputPath);
    const renewed = await completedRow(media.url('/dir/300000/clip.mp4?gclid=share'));
    assert.equal(renewed.outputPath, first.outputPath);
    assert.ok(readFileSync(renewed.outputPath).equals(expected));
    const page = await completedRow(media.url('/page.html?utm_medium=1'));
    assert.ok(readFileSync(page.outputPath).equals(await fetched(media, '/clip.mp4')));
    assert.equal(mediaFiles(out).length, 2, `files: ${mediaFiles(out)}`);
  });

  await t.test('two videos with one name get a file each, together and one after the other', async () => {
    const sizes = [300_000, 500_000];
    const together = folder('one-name-together');
    const jobs = await enqueueAll(session, sizes.map((size) =>
      request(media.url(`/slow/400000/dir/${size}/trailer.mp4`), together)));
    const rows = await Promise.all(jobs.map((job) => waitForStatus(world, job.id, 'completed')));
    assert.notEqual(rows[0].outputPath, rows[1].outputPath);
    for (const [at, row] of rows.entries())
      assert.ok(readFileSync(row.outputPath).equals(await fetched(media, `/dir/${sizes[at]}/trailer.mp4`)), row.outputPath);

    const apart = folder('one-name-apart');
    for (const size of sizes) {
      const [job] = await enqueueAll(session, [request(media.url(`/dir/${size}/trailer.mp4`), apart)]);
      const row = await waitForStatus(world, job.id, 'completed');
      assert.ok(readFileSync(row.outputPath).equals(await fetched(media, `/dir/${size}/trailer.mp4`)), row.outputPath);
    }
    assert.equal(mediaFiles(apart).length, 2, `files: ${mediaFiles(apart)}`);

    const longName = `/dir/200000/${'n'.repeat(200)}.mp4`;
    const [long] = await enqueueAll(session, [request(media.url(longName), apart)]);
    const row = await waitForStatus(world, long.id, 'completed');
    assert.ok(readFileSync(row.outputPath).equals(await fetched(media, longName)));
  });

  await t.test('删文件 of a cancelled job leaves the partial file a newer job resumes', async () => {
    const out = folder('resume');
    const size = 2_000_000;
    const link = media.url(`/slow/300000/dir/${size}/resume.mp4`);
    const [old] = await enqueueAll(session, [request(link, out)]);
    for (;;) {
      const row = await jobRow(world, old.id);
      if (row.status === 'downloading' && existsSync(join(out, 'resume [resume].mp4.part'))) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    // A good part of the file on disk for the newer job to resume from.
    await waitFor('a quarter of the file on disk', () => statSync(join(out, 'resume [resume].mp4.part')).size >= size / 4, { timeout: 60_000 });
    assert.equal((await invoke(session, 'cancel_job', { id: old.id })).ok, true);
    await waitForStatus(world, old.id, 'cancelled');
    const [newer] = await enqueueAll(session, [request(link, out)]);
    for (;;) {
      // Resuming: it has recorded the file it downloads into, the old job's partial file.
      const [[status, files]] = await world.sql('SELECT status, output_files FROM jobs WHERE id = ?', [newer.id]);
      if (status === 'downloading' && (JSON.parse(files ?? '{}').downloads ?? []).length > 0) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const removed = await invoke(session, 'remove_job', { id: old.id, deleteFile: true });
    assert.equal(removed.ok, true, JSON.stringify(removed));
    const row = await waitForStatus(world, newer.id, 'completed');
    assert.ok(readFileSync(row.outputPath).equals(await fetched(media, `/dir/${size}/resume.mp4`)));
  });

  await t.test('a section past the end of a probed video is refused and nothing is queued', async () => {
    const before = (await world.sql('SELECT count(*) FROM jobs'))[0][0];
    const answer = await invoke(session, 'enqueue_job', {
      request: { ...request(media.url('/clip.mp4'), folder('sections')), duration: 6, options: { ...OPTIONS, sections: '*00:01:00-00:02:00' } },
    });
    assert.equal(answer.ok, false);
    assert.equal(answer.error.code, 'invalid_sections');
    assert.equal(answer.error.message, '片段的开始时间超出了视频时长');
    assert.equal((await world.sql('SELECT count(*) FROM jobs'))[0][0], before);
  });

  await t.test('at concurrency 1 the two long titles still give two files', async () => {
    const current = await invoke(session, 'get_settings');
    assert.equal(current.ok, true);
    const saved = await invoke(session, 'save_settings', { settings: { ...current.value, concurrency: 1 } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await twoLongTitles(folder('one-at-a-time'), 'single', [310_000, 510_000]);
  });
});
