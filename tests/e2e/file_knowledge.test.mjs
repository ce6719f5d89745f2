// Whose is a file, in the real window with the real yt-dlp (Debian's and a
// current one) against the local media site: pages of one name in two
// folders, the same video after the history is cleared or a record removed,
// a chmod-ed file of the job's own, and a link over 4 KiB.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { World, waitForEqual } from './lib/harness.mjs';
import { DEFAULT_JOB_OPTIONS, invoke, mediaFiles, waitForStatus } from './lib/jobs.mjs';
import { startMediaServer } from './lib/media_server.mjs';

const CURRENT_ENGINE = fileURLToPath(new URL('../../../shared/tools/yt-dlp-2026.08.19', import.meta.url));
const ENGINES = [
  { name: 'debian', env: {} },
  { name: 'current', env: { VEXA_YTDLP: CURRENT_ENGINE }, skip: !existsSync(CURRENT_ENGINE) && `no current yt-dlp at ${CURRENT_ENGINE}` },
];

const request = (url, outputDir) => ({
  url, title: null, uploader: null, thumbnail: null, duration: null, preset: 'best', outputDir,
  options: DEFAULT_JOB_OPTIONS,
});

const fetched = async (media, path) => Buffer.from(await (await fetch(media.url(path))).arrayBuffer());

for (const engine of ENGINES) {
  test(`a video's file is known by the file itself (${engine.name} yt-dlp)`, { timeout: 400_000, skip: engine.skip }, async (t) => {
    const world = await World.create(`file-knowledge-${engine.name}`);
    const media = await startMediaServer();
    t.after(async () => {
      await media.stop();
      await world.cleanup();
    });
    const session = await world.session({ program: { env: engine.env } });
    const folder = (name) => {
      const dir = join(world.root, 'downloads', name);
      mkdirSync(dir, { recursive: true });
      return dir;
    };
    const completedRow = async (url, out) => {
      const answer = await invoke(session, 'enqueue_jobs', { requests: [request(url, out)] });
      assert.equal(answer.ok, true, `enqueue_jobs failed: ${JSON.stringify(answer.error)}`);
      const [job] = answer.value;
      return { id: job.id, ...(await waitForStatus(world, job.id, 'completed')) };
    };
    const logOf = (id) => readFileSync(join(world.dataDir, 'logs', `${id}.log`), 'utf8');

    await t.test('two pages of one name and one title in two folders give two files, each its own video', async () => {
      const out = folder('pages');
      const first = await completedRow(media.url('/embed/300000/page.html'), out);
      const second = await completedRow(media.url('/embed/500000/page.html'), out);
      assert.notEqual(first.outputPath, second.outputPath);
      assert.ok(readFileSync(first.outputPath).equals(await fetched(media, '/dir/300000/track.mp4')));
      assert.ok(readFileSync(second.outputPath).equals(await fetched(media, '/dir/500000/track.mp4')));
    });

    await t.test('after the history is cleared or a record removed, the same video completes on its file', async () => {
      const out = folder('cleared');
      const first = await completedRow(media.url('/dir/300000/clip.mp4'), out);
      const cleared = await invoke(session, 'clear_finished', { deleteFiles: false });
      assert.equal(cleared.ok, true, JSON.stringify(cleared));
      const second = await completedRow(media.url('/dir/300000/clip.mp4?utm_source=30'), out);
      assert.equal(second.outputPath, first.outputPath);
      assert.ok(!logOf(second.id).includes('文件名已被另一个视频使用'), logOf(second.id));
      const removed = await invoke(session, 'remove_job', { id: second.id, deleteFile: false });
      assert.equal(removed.ok, true, JSON.stringify(removed));
      const third = await completedRow(media.url('/dir/300000/clip.mp4#x'), out);
      assert.equal(third.outputPath, first.outputPath);
      assert.deepEqual(mediaFiles(out), ['clip [clip].mp4']);
      assert.ok(readFileSync(third.outputPath).equals(await fetched(media, '/dir/300000/clip.mp4')));
    });

    await t.test('a chmod-ed, touched and grown file stays the job\'s: completed on, then deleted with 删文件', async () => {
      const out = folder('chmod');
      const first = await completedRow(media.url('/dir/400000/clip.mp4'), out);
      chmodSync(first.outputPath, 0o600);
      utimesSync(first.outputPath, new Date(), new Date());
      appendFileSync(first.outputPath, 'x');
      const second = await completedRow(media.url('/dir/400000/clip.mp4?fbclid=1'), out);
      assert.equal(second.outputPath, first.outputPath);
      for (const job of [second, first]) {
        const removed = await invoke(session, 'remove_job', { id: job.id, deleteFile: true });
        assert.equal(removed.ok, true, JSON.stringify(removed));
      }
      await waitForEqual('every file to go', async () => readdirSync(out), []);
    });

    await t.test('a link over 4 KiB still names its video: another form of it completes on the file', async () => {
      const out = folder('long-link');
      const link = `/dir/300000/clip.mp4?pad=${'p'.repeat(5000)}`;
      const first = await completedRow(media.url(link), out);
      const second = await completedRow(media.url(`${link}&utm_source=30`), out);
      assert.equal(second.outputPath, first.outputPath);
      assert.equal(mediaFiles(out).length, 1, `files: ${mediaFiles(out)}`);
    });
  });
}
