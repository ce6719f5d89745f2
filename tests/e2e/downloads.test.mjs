// Downloads in the real window: real yt-dlp and ffmpeg against the local
// media site, jobs enqueued through the page's command layer, watched and
// acted on in the queue and history views.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { ARTIFACTS, resizeWindow, run, waitFor, waitForEqual, World } from './lib/harness.mjs';
import { SEEK_ROWS, jobRow, mediaFiles, openView, shownRow, streams, waitForStatus } from './lib/jobs.mjs';
import { refusingPort, startMediaServer } from './lib/media_server.mjs';

const SKIPPED_STAGE = '已跳过（归档中已存在）';
const DEFAULT_OPTIONS = {
  writeSubs: false, writeAutoSubs: false, subLangs: '', embedSubs: false, embedThumbnail: false,
  addMetadata: false, writeInfoJson: false, embedChapters: false, sponsorblock: false,
  sponsorblockRemove: '', archive: false, sections: '',
};

function invoke(session, cmd, args = {}) {
  return session.executeAsync(
    `const [cmd, args, done] = arguments;
     window.__vexa.invoke(cmd, args).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    [cmd, args],
  );
}

// The page's own request shape: all eight keys, in order.
function request(url, outputDir, { preset = 'best', options = DEFAULT_OPTIONS, title = null } = {}) {
  return { url, title, uploader: null, thumbnail: null, duration: null, preset, outputDir, options };
}

async function enqueue(session, req) {
  const answer = await invoke(session, 'enqueue_job', { request: req });
  assert.equal(answer.ok, true, `enqueue_job failed: ${JSON.stringify(answer.error)}`);
  return answer.value;
}

async function clickRowAction(session, id, action) {
  const clicked = await session.execute(
    `const button = document.querySelector('[data-job-id="' + arguments[0] + '"] button[data-action="' + arguments[1] + '"]');
     if (!button || button.disabled) return false;
     button.click();
     return true;`,
    [id, action],
  );
  assert.equal(clicked, true, `no enabled ${action} button on job ${id}`);
}

// yt-dlp processes working for this media site (their command line names it).
async function ytDlpFor(base) {
  try {
    const { stdout } = await run('pgrep', ['-f', `yt-dlp.*${base.replace(/\./g, '\\.')}`]);
    return stdout.split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

async function screenshot(session, name) {
  writeFileSync(join(ARTIFACTS, `${name}.png`), await session.screenshot());
}

async function screenshotsBothThemes(session, name) {
  await session.execute("document.documentElement.classList.remove('light'); return null;");
  await screenshot(session, `${name}-dark`);
  await session.execute("document.documentElement.classList.add('light'); return null;");
  await screenshot(session, `${name}-light`);
  await session.execute("document.documentElement.classList.remove('light'); return null;");
}

test('downloads from the page through the queue and history views', { timeout: 420_000 }, async (t) => {
  const world = await World.create('downloads');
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
  let finishedClip = null;

  await t.test('a clip shows live progress in the queue, completes, and appears in the history', async () => {
    const out = folder('clip');
    await openView(session, '队列');
    // Slow enough to be seen under way by a look every second or two, as on a busy machine.
    const job = await enqueue(session, request(media.url('/slow/20000/clip.mp4'), out, { title: 'Slow clip' }));

    const live = await waitFor('live progress in the queue view', async () => {
      const row = await shownRow(session, job.id);
      const percent = row && parseFloat(row.percent);
      return row?.status === 'downloading' && percent > 0 && percent < 100 ? row : null;
    }, { timeout: 30_000 });
    assert.deepEqual(live.actions, ['cancel']);

    const stored = await waitForStatus(world, job.id, 'completed');
    assert.ok(existsSync(stored.outputPath), `no file at ${stored.outputPath}`);
    assert.ok(stored.outputPath.startsWith(out));
    const shown = await waitFor('the completed row', async () => {
      const row = await shownRow(session, job.id);
      return row?.status === 'completed' ? row : null;
    });
    assert.equal(shown.badge, '已完成');
    assert.equal(shown.percent, '100.0%');
    assert.deepEqual(shown.actions, ['retry', 'reveal', 'log', 'remove']);

    const logFile = join(world.dataDir, 'logs', `${job.id}.log`);
    await waitForEqual('the log\'s last line', async () => readFileSync(logFile, 'utf8').trimEnd().split('\n').at(-1),
      `COMPLETED: ${stored.outputPath}`);

    await openView(session, '历史');
    const inHistory = await waitFor('the job in the history', () => shownRow(session, job.id));
    assert.equal(inHistory.badge, '已完成');
    assert.deepEqual(inHistory.actions, ['reveal', 'retry', 'remove', 'removeWithFile']);
    finishedClip = { id: job.id, path: stored.outputPath, dir: out };
  });

  await t.test('a DASH manifest with a custom video+audio preset gives one merged file with two streams', async () => {
    const out = folder('dash');
    const job = await enqueue(session, request(media.url('/manifest.mpd'), out, { preset: 'custom:video-240p+audio-96k' }));
    const stored = await waitForStatus(world, job.id, 'completed');
    assert.deepEqual(mediaFiles(out), [stored.outputPath.slice(out.length + 1)]);
    assert.deepEqual((await streams(stored.outputPath)).types, ['audio', 'video']);
  });

  await t.test('two sections of one clip give two files, each shorter than the clip', async () => {
    const out = folder('sections');
    const options = { ...DEFAULT_OPTIONS, sections: '*0-2,*3-5' };
    const job = await enqueue(session, request(media.url('/clip.mp4'), out, { options }));
    await waitForStatus(world, job.id, 'completed');
    const files = mediaFiles(out);
    assert.equal(files.length, 2, `files: ${files}`);
    const source = await streams(media.url('/clip.mp4'));
    for (const name of files) {
      const { duration } = await streams(join(out, name));
      assert.ok(duration < source.duration - 1, `${name} lasts ${duration} s of ${source.duration} s`);
    }
  });

  await t.test('a slow download cancelled from the queue view, retried, completes byte-identical', async () => {
    const out = folder('cancel');
    const size = 800_000;
    await openView(session, '队列');
    // Still under way after the screenshots, which a busy machine takes seconds over.
    const job = await enqueue(session, request(media.url(`/slow/40000/sized/${size}.mp4`), out));
    await waitFor('the download to be under way', async () => {
      const row = await shownRow(session, job.id);
      return row?.status === 'downloading' && parseFloat(row.percent) > 0;
    }, { timeout: 30_000 });
    await waitFor('yt-dlp to run', async () => (await ytDlpFor(media.base)).length > 0);
    await resizeWindow(session, { width: 940, height: 620 });
    // The newest job is the last row.
    await session.execute(`const list = document.querySelector('[data-testid="queue-list"]');
      list.scrollTop = list.scrollHeight; return null;`);
    await screenshotsBothThemes(session, 'queue-downloading-940x620');
    await resizeWindow(session, { width: 1100, height: 720 });

    // From the cancel on, every status the row has.
    const statuses = [];
    let watching = true;
    const watched = (async () => {
      while (watching) {
        statuses.push((await jobRow(world, job.id)).status);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    })();
    await clickRowAction(session, job.id, 'cancel');
    await waitForStatus(world, job.id, 'cancelled', 30_000);
    await waitFor('the cancelled row', async () => (await shownRow(session, job.id))?.status === 'cancelled');
    assert.deepEqual(await waitFor('yt-dlp to be gone', async () => ((await ytDlpFor(media.base)).length ? null : [])), []);
    // Nothing moves the row back afterwards: a job that runs from start to end
    // after the cancel does so after whatever the cancelled attempt had left to write.
    const after = await enqueue(session, request(media.url('/clip.mp4'), folder('after-cancel')));
    await waitForStatus(world, after.id, 'completed');
    watching = false;
    await watched;
    assert.deepEqual([...new Set(statuses.slice(statuses.indexOf('cancelled')))], ['cancelled'], `the row went ${statuses.join(' → ')}`);

    await clickRowAction(session, job.id, 'retry');
    await waitFor('the retry to take', async () => (await jobRow(world, job.id)).status !== 'cancelled');
    const stored = await waitForStatus(world, job.id, 'completed');
    const expected = Buffer.from(await (await fetch(media.url(`/sized/${size}.mp4`))).arrayBuffer());
    assert.equal(expected.length, size);
    assert.ok(readFileSync(stored.outputPath).equals(expected), 'the retried file differs from the source');
    assert.deepEqual(mediaFiles(out), [stored.outputPath.slice(out.length + 1)]);
  });

  await t.test('a 404 and a refused port fail with their classes and messages in the history', async () => {
    const out = folder('errors');
    const missing = await enqueue(session, request(media.url('/status/404/gone.mp4'), out));
    const refusing = await refusingPort();
    t.after(() => refusing.close());
    const refused = await enqueue(session, request(`http://127.0.0.1:${refusing.port}/clip.mp4`, out));
    const [notFound, network] = await Promise.all([
      waitForStatus(world, missing.id, 'failed'), waitForStatus(world, refused.id, 'failed')]);
    assert.equal(notFound.errorCode, 'http_404');
    assert.equal(network.errorCode, 'network');

    await openView(session, '历史');
    await session.execute(`document.querySelector('[data-chip="failed"]').click(); return null;`);
    for (const [job, row] of [[missing, notFound], [refused, network]]) {
      const shown = await waitFor(`failed job ${job.id} in the history`, () => shownRow(session, job.id));
      assert.equal(shown.badge, '失败');
      assert.ok(shown.meta.includes(row.errorMessage), `${shown.meta} lacks ${row.errorMessage}`);
      assert.deepEqual(shown.actions, ['retry', 'remove']);
    }
    await resizeWindow(session, { width: 940, height: 620 });
    await screenshotsBothThemes(session, 'history-failed-940x620');
    await session.execute(`document.querySelector('[data-chip="all"]').click(); return null;`);
    await screenshotsBothThemes(session, 'history-940x620');
    await openView(session, '队列');
    await screenshotsBothThemes(session, 'queue-940x620');
    await resizeWindow(session, { width: 1100, height: 720 });
  });

  await t.test('with the archive option a second run of the same clip is skipped', async () => {
    const out = folder('archive');
    const options = { ...DEFAULT_OPTIONS, archive: true };
    const first = await enqueue(session, request(media.url('/item1.mp4'), out, { options }));
    const done = await waitForStatus(world, first.id, 'completed');
    assert.ok(existsSync(done.outputPath));
    const second = await enqueue(session, request(media.url('/item1.mp4'), out, { options }));
    const skipped = await waitForStatus(world, second.id, 'completed');
    assert.equal(skipped.stage, SKIPPED_STAGE);
    assert.equal(skipped.outputPath, null);

    await openView(session, '队列');
    const queued = await waitFor('the skipped job in the queue', async () => {
      const row = await shownRow(session, second.id);
      return row?.status === 'completed' ? row : null;
    });
    assert.equal(queued.badge, '已跳过');
    assert.equal(queued.percent, null, 'a skipped job downloaded nothing: no bar');
    assert.deepEqual(queued.actions, ['retry', 'log', 'remove']);
    await waitForEqual('the skipped job\'s note', () => session.execute(
      `return document.querySelector('[data-job-id="' + arguments[0] + '"] [data-testid="job-note"]')?.textContent.trim() ?? null`,
      [second.id]), '归档中已存在，未重复下载');
    await session.execute(`document.querySelector('[data-job-id="' + arguments[0] + '"]').scrollIntoView()`, [second.id]);
    await screenshotsBothThemes(session, 'queue-skipped');

    await openView(session, '历史');
    const shown = await waitFor('the skipped job in the history', () => shownRow(session, second.id));
    assert.equal(shown.badge, '已跳过');
    assert.deepEqual(shown.actions, ['retry', 'remove']);
    assert.equal((await waitFor('the first job in the history', () => shownRow(session, first.id))).badge, '已完成');
    await session.execute(`document.querySelector('[data-job-id="' + arguments[0] + '"]').scrollIntoView()`, [second.id]);
    await screenshotsBothThemes(session, 'history-skipped');
  });

  await t.test('a job with the link and folder of a running one says it waits for that one', async () => {
    const out = folder('same-link');
    await openView(session, '队列');
    const link = media.url('/slow/50000/sized/3000003.mp4');
    const first = await enqueue(session, request(link, out));
    await waitForStatus(world, first.id, 'downloading', 30_000);
    const second = await enqueue(session, request(link, out));
    const other = await enqueue(session, request(media.url('/slow/50000/sized/3000004.mp4'), out));
    const waiting = (id) => session.execute(
      `const row = document.querySelector('[data-job-id="' + arguments[0] + '"]');
       if (!row) { ${SEEK_ROWS} return null; }
       return row.querySelector('[data-testid="job-waiting"]')?.textContent.trim() ?? null;`,
      [id]);
    assert.equal(await waitFor('the held job\'s reason', () => waiting(second.id)), `等待同一链接的任务完成 · ${out}`);
    // A slot is free (concurrency 2): the other link starts at once.
    await waitForStatus(world, other.id, 'downloading', 30_000);
    assert.equal((await jobRow(world, second.id)).status, 'queued');
    await session.execute(`const list = document.querySelector('[data-testid="queue-list"]');
      list.scrollTop = list.scrollHeight; return null;`);
    await screenshotsBothThemes(session, 'queue-same-link');
    for (const job of [second, first, other]) assert.equal((await invoke(session, 'cancel_job', { id: job.id })).ok, true);
    for (const job of [first, second, other]) await waitForStatus(world, job.id, 'cancelled', 20_000);
  });

  await t.test('a sections job removed with its files from the history leaves none of its files behind', async () => {
    const out = folder('sections-remove');
    const options = { ...DEFAULT_OPTIONS, sections: '*0-2,*3-5' };
    const job = await enqueue(session, request(media.url('/clip.mp4'), out, { options }));
    await waitForStatus(world, job.id, 'completed');
    assert.equal(mediaFiles(out).length, 2, `files: ${mediaFiles(out)}`);
    const neighbour = join(out, 'keep me.txt');
    writeFileSync(neighbour, 'not ours');
    await openView(session, '历史');
    await waitFor('the sections job in the history', () => shownRow(session, job.id));
    await clickRowAction(session, job.id, 'removeWithFile');
    await waitFor('the row to go', async () => (await jobRow(world, job.id)) === null);
    await waitForEqual('no section file and no partial file left', async () => readdirSync(out), ['keep me.txt']);
  });

  await t.test('a file that the output template put outside the job folder goes with 删文件', async () => {
    const out = folder('template-outside');
    const elsewhere = join(world.root, 'downloads', 'elsewhere');
    const current = await invoke(session, 'get_settings');
    assert.equal(current.ok, true, JSON.stringify(current));
    const template = `${elsewhere}/%(id)s.%(ext)s`;
    const saved = await invoke(session, 'save_settings', { settings: { ...current.value, outputTemplate: template } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    try {
      const job = await enqueue(session, request(media.url('/item2.mp4'), out));
      const stored = await waitForStatus(world, job.id, 'completed');
      assert.equal(dirname(stored.outputPath), elsewhere);
      assert.ok(existsSync(stored.outputPath), `no file at ${stored.outputPath}`);
      assert.deepEqual(readdirSync(out), []);
      await openView(session, '历史');
      await waitFor('the job in the history', () => shownRow(session, job.id));
      await clickRowAction(session, job.id, 'removeWithFile');
      await waitFor('the row to go', async () => (await jobRow(world, job.id)) === null);
      await waitForEqual('the file the job wrote outside its folder to go', async () => existsSync(stored.outputPath), false);
    } finally {
      const restored = await invoke(session, 'save_settings', { settings: current.value });
      assert.equal(restored.ok, true, JSON.stringify(restored));
    }
  });

  await t.test('removing a finished job with its file from the history deletes only that file', async () => {
    assert.ok(finishedClip, 'needs the clip of the first journey');
    const neighbour = join(finishedClip.dir, 'keep me.txt');
    writeFileSync(neighbour, 'not ours');
    const before = mediaFiles(finishedClip.dir);
    await openView(session, '历史');
    await waitFor('the clip in the history', () => shownRow(session, finishedClip.id));
    await clickRowAction(session, finishedClip.id, 'removeWithFile');
    await waitFor('the row to go', async () => (await jobRow(world, finishedClip.id)) === null);
    await waitFor('the history row to go', async () => (await shownRow(session, finishedClip.id)) === null);
    await waitForEqual('the clip to go', async () => existsSync(finishedClip.path), false);
    assert.deepEqual(mediaFiles(finishedClip.dir), before.filter((name) => join(finishedClip.dir, name) !== finishedClip.path));
    assert.ok(existsSync(neighbour));
  });
});

test('quitting from the tray while two jobs run and one waits leaves no yt-dlp behind', { timeout: 180_000 }, async (t) => {
  const world = await World.create('quit-jobs');
  const media = await startMediaServer();
  t.after(async () => {
    await media.stop();
    await world.cleanup();
  });
  const session = await world.session();
  const out = join(world.root, 'downloads');
  mkdirSync(out);
  const jobs = [];
  for (const size of [3_000_000, 3_000_001, 3_000_002])
    jobs.push(await enqueue(session, request(media.url(`/slow/50000/sized/${size}.mp4`), out)));

  await waitFor('two downloads and one waiting', async () => {
    const rows = await Promise.all(jobs.map((job) => jobRow(world, job.id)));
    const statuses = rows.map((row) => row.status);
    return statuses.filter((s) => s === 'downloading').length === 2 && statuses[2] === 'queued';
  }, { timeout: 30_000 });
  await waitFor('two yt-dlp to run', async () => (await ytDlpFor(media.base)).length >= 2);

  await world.clickTray('退出');
  assert.equal(await world.exitStatus(), '0');
  assert.deepEqual(await waitFor('every yt-dlp to be gone', async () =>
    ((await ytDlpFor(media.base)).length ? null : []), { timeout: 5000 }), []);
  assert.deepEqual(readdirSync(out).filter((name) => !name.endsWith('.part')), []);

  // Next start: the two that ran are not left downloading, and the waiting one
  // (its site gone now) fails instead of hanging.
  await media.stop();
  world.launch();
  await waitFor('the waiting job to be taken up', async () => (await jobRow(world, jobs[2].id)).status === 'failed', { timeout: 30_000 });
  const rows = await world.sql('SELECT status FROM jobs');
  assert.deepEqual(rows.filter(([status]) => ['starting', 'downloading', 'postprocessing'].includes(status)), []);
});
