// A folder on a mount that stops answering (stalling_fs, a small FUSE file
// system of the tests): only the jobs that need the folder fail, within the
// path limit, and 重试 completes them once it answers; the window's commands,
// removals waiting on it and the other downloads go on, and a removal whose
// files are out of reach keeps its row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pressKeysIn, visibleWindows, waitFor, waitForEqual, World } from './lib/harness.mjs';
import { invoke, jobRow, timed, waitForStatus } from './lib/jobs.mjs';
import { mountStallingFs } from './lib/stalling_mount.mjs';

// A call held up by the hung share would answer after its 5 s limit; one that
// goes on beside it answers well before, even on a loaded machine.
const BESIDE_THE_SHARE_MS = 4000;

// A yt-dlp whose downloads print progress, then write their file into the
// job's folder (where it runs) and name it; a link with "hold" in it goes on until `release`.
function installEngine(world) {
  const release = join(world.root, 'release');
  const script = join(world.root, 'yt-dlp');
  writeFileSync(
    script,
    '#!/bin/sh\nif [ "$1" = --version ]; then echo 2023.03.04; exit 0; fi\n' +
      'for a in "$@"; do link=$a; done\n' +
      'i=0\nwhile :; do i=$((i+1)); echo "__VEXA_DL__ {\\"downloaded_bytes\\": $i, \\"total_bytes\\": 100000}"; sleep 0.05\n' +
      `  case $link in *hold*) [ -e '${release}' ] && break;; *) [ $i -ge 3 ] && break;; esac\ndone\n` +
      'file="${link##*/}.mp4"\necho x > "$file" && echo "__VEXA_FILE__ \\"$file\\""\n',
  );
  chmodSync(script, 0o755);
  return { env: { VEXA_YTDLP: script }, release: () => writeFileSync(release, '') };
}

test('a folder on a mount that stops answering holds up only its own jobs', { timeout: 240_000 }, async (t) => {
  if (process.getuid() !== 0 || !existsSync('/dev/fuse')) return t.skip('mounting stalling_fs needs root and /dev/fuse');
  const world = await World.create('stuck-folder');
  const share = await mountStallingFs(world.root);
  let session;
  t.after(async () => {
    share.answer();
    if (session) await world.quitSession(session).catch(() => {});
    await share.unmount();
    await world.cleanup();
  });
  const engine = installEngine(world);
  session = await world.session({ env: engine.env });
  const settings = (await invoke(session, 'get_settings')).value;
  assert.ok((await invoke(session, 'save_settings', { settings: { ...settings, concurrency: 2, proxyMode: 'none' } })).ok);

  const out = join(world.root, 'out');
  const enqueue = async (url, outputDir = out) => {
    const { answer, took } = await timed(session, 'enqueue_job', { request: { url, preset: 'best', outputDir } });
    assert.ok(answer.ok, JSON.stringify(answer));
    return { id: answer.value.id, took };
  };
  // Four finished downloads whose files lie on the share, to be removed with them.
  const onShare = [];
  for (let i = 0; i < 4; i++) onShare.push(await enqueue(`https://example.org/done-${i}`, join(share.path, 'done')));
  for (const job of onShare) await waitForStatus(world, job.id, 'completed');
  const first = await enqueue('https://example.org/hold-first');
  const second = await enqueue('https://example.org/hold-second');
  await waitForStatus(world, first.id, 'downloading');
  await waitForStatus(world, second.id, 'downloading');
  // Behind the two: one into the share with the link of a running download (the
  // queue must know its folder), one into the share with a link of its own.
  const sameLink = await enqueue('https://example.org/hold-first', join(share.path, 'a'));
  const ownLink = await enqueue('https://example.org/on-share', join(share.path, 'b'));
  share.hang();

  // Four removals with their files wait on the share (each is refused before its
  // row goes, its files being out of reach); the window answers beside them.
  // Sent from the page without waiting for their answers (the driver runs one script at a time).
  await session.execute(
    "window.__removals = []; for (const id of arguments[0]) window.__vexa.invoke('remove_job', { id, deleteFile: true })" +
      '.then(() => window.__removals.push(null), (error) => window.__removals.push(error)); return null;',
    [onShare.map((job) => job.id)],
  );
  const quick = await enqueue('https://example.org/quick');
  assert.ok(quick.took < BESIDE_THE_SHARE_MS, `enqueue_job took ${quick.took} ms beside the hung share`);
  engine.release();
  await waitForStatus(world, first.id, 'completed', 60_000);
  await waitForStatus(world, second.id, 'completed', 60_000);

  // The two jobs on the share took the free places, and their folder does not
  // answer: the window still answers (a cancel too), and each ends failed with
  // the folder's text within the path limit, its place going to the job behind
  // them whether or not anybody cancels.
  const listed = await timed(session, 'list_jobs', {});
  assert.ok(listed.answer.ok && listed.took < BESIDE_THE_SHARE_MS, `list_jobs: ${listed.took} ms`);
  const cancelled = await timed(session, 'cancel_job', { id: ownLink.id });
  assert.ok(cancelled.answer.ok && cancelled.took < BESIDE_THE_SHARE_MS, `cancel_job: ${cancelled.took} ms ${JSON.stringify(cancelled.answer)}`);
  await waitForStatus(world, quick.id, 'completed', 60_000);
  const failed = await waitForStatus(world, sameLink.id, 'failed', 60_000);
  assert.equal(failed.errorMessage, '下载目录不可用', JSON.stringify(failed));
  assert.ok((await invoke(session, 'get_settings')).ok);

  // The removals give up on the share and say so.
  const refusals = await waitFor('the removals to answer', async () => {
    const answers = await session.execute('return window.__removals;', []);
    return answers.length === onShare.length ? answers : null;
  }, { timeout: 60_000 });
  for (const refusal of refusals) assert.equal(refusal?.message, '下载目录不可用', JSON.stringify(refusal));

  // Once the share answers, 重试 runs the failed job to its end (a retry sent
  // while the last calls held on the share are still ending is refused as
  // before, and the user retries again).
  share.answer();
  await waitFor('a retry to complete the job', async () => {
    assert.ok((await invoke(session, 'retry_job', { id: sameLink.id })).ok);
    const ended = await waitFor('the retry to end', async () => {
      const row = await jobRow(world, sameLink.id);
      return ['completed', 'failed', 'cancelled'].includes(row?.status) ? row : null;
    }, { timeout: 60_000 });
    return ended.status === 'completed';
  }, { timeout: 120_000 });
  // Nothing went behind the refusals: every file is still there with its job.
  for (const job of onShare) assert.notEqual(await jobRow(world, job.id), null, `the row of ${job.id} went`);
  assert.equal(readdirSync(join(share.path, 'done')).length, onShare.length);
  for (const job of onShare)
    await waitFor(`the removal of ${job.id}`, async () => (await invoke(session, 'remove_job', { id: job.id, deleteFile: true })).ok);
  for (const job of onShare) assert.equal(await jobRow(world, job.id), null);
  await waitForEqual('the files of the removed jobs to go', async () => readdirSync(join(share.path, 'done')), []);
});

// The file dialog opens where the page asks (the download folder): a folder on
// the hung share is looked at off the main thread, within the limit, and the
// dialog opens without it, while the window answers beside the look.
test('a file dialog asked to open on the hung share leaves the window answering', { timeout: 240_000 }, async (t) => {
  if (process.getuid() !== 0 || !existsSync('/dev/fuse')) return t.skip('mounting stalling_fs needs root and /dev/fuse');
  const world = await World.create('stuck-dialog');
  const share = await mountStallingFs(world.root);
  let session;
  t.after(async () => {
    share.answer();
    if (session) await world.quitSession(session).catch(() => {});
    await share.unmount();
    await world.cleanup();
  });
  const title = '选择下载目录';
  const start = join(share.path, 'start');
  mkdirSync(start);
  session = await world.session({});
  share.hang();
  await session.execute(
    'const [title, defaultPath] = arguments; window.__chosen = undefined;' +
      " window.__vexa.invoke('plugin:dialog|open', { options: { directory: true, multiple: false, title, defaultPath } })" +
      '.then((value) => { window.__chosen = { ok: true, value }; }, (error) => { window.__chosen = { ok: false, error }; });',
    [title, start],
  );
  const listed = await timed(session, 'list_jobs', {});
  assert.ok(listed.answer.ok && listed.took < BESIDE_THE_SHARE_MS, `list_jobs: ${listed.took} ms beside the dialog's look`);
  // The look gives up after its limit and the dialog opens all the same.
  const [chooser] = await waitFor('the chooser', async () => {
    const shown = await visibleWindows(title);
    return shown.length === 1 ? shown : null;
  }, { timeout: 60_000 });
  await pressKeysIn(chooser, 'Escape');
  const answer = await waitFor('the cancelled choice', () => session.execute('return window.__chosen'));
  assert.deepEqual(answer, { ok: true, value: null });
});
