// Whose is this file, in the real window, with Debian's yt-dlp and with a
// current one (../shared/tools, skipped with a message where it is absent),
// against the local media site: subtitles of two videos named alike at once,
// folders whose names yt-dlp would rewrite, one video's sections in opposite
// orders at once, what the page shows while a job waits for another job
// writing the same video, two pages of one name in two folders, and the same
// video after the history is cleared.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { World, waitForEqual } from './lib/harness.mjs';
import { DEFAULT_JOB_OPTIONS, ENGINES, invoke, jobRequest, jobRow, mediaFiles, openView, shownRow, waitForStatus } from './lib/jobs.mjs';
import { startMediaServer } from './lib/media_server.mjs';

const WAITING_LINE = '另一个任务正在下载同一视频的这个文件，等它写完';
const pause = (ms) => new Promise((done) => setTimeout(done, ms));

async function until(what, probe, timeout = 90_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await pause(50);
  }
}

async function enqueueAll(session, requests) {
  const answer = await invoke(session, 'enqueue_jobs', { requests });
  assert.equal(answer.ok, true, `enqueue_jobs failed: ${JSON.stringify(answer.error)}`);
  return answer.value;
}

// Sets the output template; answers the one it replaced.
async function useTemplate(session, outputTemplate) {
  const current = await invoke(session, 'get_settings');
  assert.equal(current.ok, true);
  const saved = await invoke(session, 'save_settings', { settings: { ...current.value, outputTemplate } });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  return current.value.outputTemplate;
}

const filesUnder = (dir) => readdirSync(dir, { recursive: true })
  .map((name) => join(dir, name)).filter((path) => statSync(path).isFile()).sort();

test('a file is known by whose it is, in one world, with both yt-dlp versions', { timeout: 900_000 }, async (t) => {
  const world = await World.create('file-owners');
  const media = await startMediaServer();
  t.after(async () => {
    await media.stop();
    await world.cleanup();
  });

  for (const engine of ENGINES) {
    if (!existsSync(engine.path)) {
      t.diagnostic(`skipped with the ${engine.name}: none at ${engine.path}`);
      continue;
    }
    const session = await world.session({ program: { env: { VEXA_YTDLP: engine.path } } });
    const base = join(world.root, 'downloads', engine.name.replace(/ /g, '-'));
    const folder = (name) => {
      const dir = join(base, name);
      mkdirSync(dir, { recursive: true });
      return dir;
    };
    const logOf = (id) => {
      const path = join(world.dataDir, 'logs', `${id}.log`);
      return existsSync(path) ? readFileSync(path, 'utf8') : '';
    };

    await t.test(`${engine.name}: two videos named alike at once keep their own subtitles and info JSON`, async () => {
      const out = folder('sidecars');
      const before = await useTemplate(session, 'same.%(ext)s');
      try {
        const options = { ...DEFAULT_JOB_OPTIONS, writeSubs: true, subLangs: 'en', writeInfoJson: true };
        // The first is slow at its subtitles, which come before its file; the
        // second starts while the first writes them.
        const [slow] = await enqueueAll(session, [jobRequest(media.url('/subs/600000/12/Same/a.html'), out, { options })]);
        await until('the first job writing its subtitles', () => readdirSync(out).some((name) => name.includes('.en.vtt')));
        const [fast] = await enqueueAll(session, [jobRequest(media.url('/subs/700000/0/Same/b.html'), out, { options })]);
        const rows = await Promise.all([slow, fast].map((job) => waitForStatus(world, job.id, 'completed', 180_000)));
        assert.notEqual(rows[0].outputPath, rows[1].outputPath);
        for (const row of rows) {
          const size = statSync(row.outputPath).size;
          const stem = row.outputPath.slice(0, -'.mp4'.length);
          assert.match(readFileSync(`${stem}.en.vtt`, 'utf8'), new RegExp(`video ${size}\\b`), `${stem}.en.vtt`);
          assert.match(JSON.parse(readFileSync(`${stem}.info.json`, 'utf8')).webpage_url, new RegExp(`/subs/${size}/`));
        }
      } finally {
        await useTemplate(session, before);
      }
    });

    await t.test(`${engine.name}: three folders named fold:er, fold?er and fold|er get a file each`, async () => {
      const folders = ['fold:er', 'fold?er', 'fold|er', 'Season 1: pilot', 'ends in dot.'].map((name) => join(base, 'folders', name));
      const jobs = await enqueueAll(session, folders.map((dir) => jobRequest(media.url('/dir/3000/clip.mp4'), dir)));
      for (const [at, job] of jobs.entries()) {
        const row = await waitForStatus(world, job.id, 'completed');
        assert.equal(dirname(row.outputPath), folders[at]);
        assert.deepEqual(mediaFiles(folders[at]), ['clip [clip].mp4']);
      }
      assert.equal(filesUnder(join(base, 'folders')).length, folders.length);
    });

    await t.test(`${engine.name}: one video's sections in opposite orders at once both complete`, async () => {
      const out = folder('sections');
      const jobs = await enqueueAll(session, [
        jobRequest(media.url('/slow/60000/clip.mp4'), out, { options: { ...DEFAULT_JOB_OPTIONS, sections: '*0-2,*3-5' } }),
        jobRequest(media.url('/slow/60000/clip.mp4?utm_source=x'), out, { options: { ...DEFAULT_JOB_OPTIONS, sections: '*3-5,*0-2' } }),
      ]);
      for (const job of jobs) await waitForStatus(world, job.id, 'completed', 180_000);
      assert.equal(mediaFiles(out).length, 2, `files: ${mediaFiles(out)}`);
    });

    await t.test(`${engine.name}: a job waiting for another job writing the same video shows 下载中`, async () => {
      const out = folder('waiting');
      // Thirty seconds of download: the second job reaches the gate long before its end, even on a loaded machine.
      const [writer] = await enqueueAll(session, [jobRequest(media.url('/slow/100000/dir/3000000/clip.mp4'), out)]);
      await until('the first job downloading', async () => readdirSync(out).some((name) => name.endsWith('.part')));
      const [waiter] = await enqueueAll(session, [jobRequest(media.url('/slow/100000/dir/3000000/clip.mp4?utm_source=1'), out)]);
      await openView(session, '队列');
      await until('the second job waiting at the gate', async () => logOf(waiter.id).includes(WAITING_LINE));
      // The page hears of the job on its own time.
      await waitForEqual('the second job on the page as downloading', async () => (await shownRow(session, waiter.id))?.badge ?? null, '下载中');
      assert.equal((await jobRow(world, writer.id)).status, 'downloading', 'the writer still writes');
      assert.equal((await jobRow(world, waiter.id)).stage, '下载中');
      const rows = await Promise.all([writer, waiter].map((job) => waitForStatus(world, job.id, 'completed')));
      assert.equal(rows[0].outputPath, rows[1].outputPath);
    });

    await t.test(`${engine.name}: two pages of one name and one title in two folders, at once, give two files`, async () => {
      const out = folder('pages');
      const sizes = [300_000, 500_000];
      const jobs = await enqueueAll(session, sizes.map((size) => jobRequest(media.url(`/embed/${size}/page.html`), out)));
      const rows = await Promise.all(jobs.map((job) => waitForStatus(world, job.id, 'completed')));
      assert.notEqual(rows[0].outputPath, rows[1].outputPath);
      for (const [at, row] of rows.entries()) assert.equal(statSync(row.outputPath).size, sizes[at], row.outputPath);
    });

    await t.test(`${engine.name}: after the history is cleared the same video completes on its file`, async () => {
      const out = folder('cleared');
      const [first] = await enqueueAll(session, [jobRequest(media.url('/dir/300000/clip.mp4'), out)]);
      const done = await waitForStatus(world, first.id, 'completed');
      const cleared = await invoke(session, 'clear_finished', { deleteFiles: false });
      assert.equal(cleared.ok, true, JSON.stringify(cleared));
      const [again] = await enqueueAll(session, [jobRequest(media.url('/dir/300000/clip.mp4?utm_source=30'), out)]);
      const row = await waitForStatus(world, again.id, 'completed');
      assert.equal(row.outputPath, done.outputPath);
      assert.deepEqual(mediaFiles(out), ['clip [clip].mp4']);
    });

    await world.quitSession(session);
  }
});
