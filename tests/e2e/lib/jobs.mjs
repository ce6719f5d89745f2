// Jobs as the tests see them: rows of the program's database, rows of the
// queue and history views, and the files they leave behind.
import { chmodSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { run, waitFor, World, resizeWindow } from './harness.mjs';

// Debian's yt-dlp and a current one (from ../shared/tools, or the one
// VEXA_CURRENT_YTDLP names): every download path runs with both.
export const CURRENT_YTDLP = process.env.VEXA_CURRENT_YTDLP
  ?? fileURLToPath(new URL('../../../../shared/tools/yt-dlp-2026.08.19', import.meta.url));
export const ENGINES = [
  { name: "Debian's yt-dlp", path: '/usr/bin/yt-dlp' },
  { name: 'current yt-dlp', path: CURRENT_YTDLP },
];

// Chooses a view from the sidebar by (part of) its label.
export async function openView(session, label) {
  await session.execute(
    `const [label] = arguments;
     [...document.querySelectorAll('nav button')].find((b) => b.textContent.includes(label)).click();
     return null;`,
    [label],
  );
}

// Both job lists are virtualised: only rows near the visible part exist. A
// look that misses a row scrolls the shown list one page on (from the end
// back to the top), so looking again and again sweeps the whole list.
export const SEEK_ROWS =
  `const list = document.querySelector('[data-testid="queue-list"], [data-testid="history-list"]');
   if (list) list.scrollTop = list.scrollTop + list.clientHeight >= list.scrollHeight - 1 ? 0 : list.scrollTop + list.clientHeight;`;

// What the page shows of one job row (queue or history), or null.
export function shownRow(session, id) {
  return session.execute(
    `const row = document.querySelector('[data-job-id="' + arguments[0] + '"]');
     if (!row) { ${SEEK_ROWS} return null; }
     const text = (sel) => row.querySelector(sel)?.textContent.trim() ?? null;
     return { status: row.dataset.status, badge: text('[data-testid="job-badge"]'),
              percent: text('[data-testid="job-percent"]'), meta: text('[data-testid="job-meta"]'),
              error: text('[data-testid="error-message"]'),
              actions: [...row.querySelectorAll('button[data-action]')].map((b) => b.dataset.action) };`,
    [id],
  );
}

export async function jobRow(world, id) {
  const rows = await world.sql(
    'SELECT status, stage, output_path, error_code, error_message FROM jobs WHERE id = ?', [id]);
  if (!rows.length) return null;
  const [status, stage, outputPath, errorCode, errorMessage] = rows[0];
  return { status, stage, outputPath, errorCode, errorMessage };
}

// Every job in the database, oldest first: [{id, url, preset, options}].
export async function allJobs(world) {
  const rows = await world.sql('SELECT id, url, preset, options_json FROM jobs ORDER BY created_at, rowid');
  return rows.map(([id, url, preset, options]) => ({ id, url, preset, options: JSON.parse(options ?? '{}') }));
}

// Waits for a job's row to reach `status`; a job that ends otherwise fails at once.
export async function waitForStatus(world, id, status, timeout = 120_000) {
  const deadline = Date.now() + timeout;
  let row = null;
  while (Date.now() < deadline) {
    row = await jobRow(world, id);
    if (row?.status === status) return row;
    if (row && ['completed', 'failed', 'cancelled'].includes(row.status))
      throw new Error(`job ${id} ended ${row.status} (${row.errorCode}: ${row.errorMessage}), not ${status}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`job ${id} is ${row?.status} after ${timeout} ms, not ${status}`);
}

// The stream types (sorted) and the duration in seconds of a media file or address.
export async function streams(file) {
  const { stdout } = await run('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type:format=duration',
    '-of', 'json', file]);
  const info = JSON.parse(stdout);
  return { types: info.streams.map((s) => s.codec_type).sort(), duration: Number(info.format.duration) };
}

// Finished files of a folder: no partial downloads, no hidden files.
export const mediaFiles = (dir) =>
  readdirSync(dir).filter((name) => !name.endsWith('.part') && !name.startsWith('.')).sort();

// One command through the page's bridge: {ok: true, value} or {ok: false, error}.
export function invoke(session, cmd, args = {}) {
  return session.executeAsync(
    `const [cmd, args, done] = arguments;
     window.__vexa.invoke(cmd, args).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    [cmd, args],
  );
}

// The time a command takes to answer the page, and its answer: timed in the
// page, without the driver's own round trip, which a busy machine makes long.
export async function timed(session, cmd, args = {}) {
  const { answer, took } = await session.executeAsync(
    `const [cmd, args, done] = arguments;
     const started = performance.now();
     const took = () => Math.round(performance.now() - started);
     window.__vexa.invoke(cmd, args).then((value) => done({ answer: { ok: true, value }, took: took() }),
       (error) => done({ answer: { ok: false, error }, took: took() }));`,
    [cmd, args],
  );
  return { answer, took };
}

export const DEFAULT_JOB_OPTIONS = {
  writeSubs: false, writeAutoSubs: false, subLangs: '', embedSubs: false, embedThumbnail: false,
  addMetadata: false, writeInfoJson: false, embedChapters: false, sponsorblock: false,
  sponsorblockRemove: '', archive: false, sections: '',
};

// A new job as the page asks for it: all eight keys, in order.
export function jobRequest(url, outputDir, { preset = 'best', options = DEFAULT_JOB_OPTIONS, title = null } = {}) {
  return { url, title, uploader: null, thumbnail: null, duration: null, preset, outputDir, options };
}

// A yt-dlp whose downloads fail at once: the environment that has the program use it.
export function failingEngine(world) {
  const script = join(world.root, 'yt-dlp');
  writeFileSync(script, '#!/bin/sh\nif [ "$1" = --version ]; then echo 2023.03.04; exit 0; fi\necho "ERROR: no such video" >&2\nexit 1\n');
  chmodSync(script, 0o755);
  return { VEXA_YTDLP: script };
}

// Puts `records` ([id, status, error?]) in the database in place of every
// job, the newest last, each with a file of its own in `dir` (an error:
// { code, message, detail }), then has the page read them all again.
export async function seedRecords(world, session, dir, records) {
  await world.sql('DELETE FROM jobs');
  for (const [i, [id, status, error]] of records.entries()) {
    const file = join(dir, `${id}.mp4`);
    writeFileSync(file, `${id}'s video`);
    await world.sql(`INSERT INTO jobs (id, url, title, preset, output_dir, status, output_path, created_at, finished_at, error_code, error_message, error_detail)
      VALUES (?, ?, ?, 'best', ?, ?, ?, ?, ?, ?, ?, ?)`, [id, `http://127.0.0.1:9/${id}.mp4`, `记录 ${id}`, dir, status, file, 1000 * (i + 1), 1000 * (i + 1) + 1,
      error?.code ?? null, error?.message ?? null, error?.detail ?? null]);
  }
  await session.executeAsync(`const done = arguments[0];
    window.__vexa.invoke('plugin:test|emit', { event: 'jobs:cleared', payload: { count: 0 } }).then(done, done);`);
  await waitFor('the page to have them', () => session.execute(`return window.__vexa.invoke('list_jobs', { status: null }).then((jobs) => jobs.length)`)
    .then((n) => n === records.length));
}

// `n` completed records, their ids `prefix` and a number.
export const completedRecords = (prefix, n) => Array.from({ length: n }, (_, i) => [`${prefix}${i}`, 'completed']);

// Whether the database still holds the job `id`.
export const jobExists = async (world, id) => (await world.sql('SELECT count(*) FROM jobs WHERE id = ?', [id]))[0][0] === 1;

// A world for the job lists' tests, removed after `t`: the window 1100 × 760
// (or `size`) with a yt-dlp that fails at once, and `seed(records)` (see
// seedRecords) with their files in `downloads`. With `fileManager`, a fake
// file manager takes what the program shows (`opened()` lists it), so that
// showing a file that exists succeeds.
export async function listWorld(t, name, { size = { width: 1100, height: 760 }, fileManager = false } = {}) {
  const world = await World.create(name);
  t.after(() => world.cleanup());
  const opened = fileManager ? world.installFakeFileManager() : null;
  const downloads = join(world.root, 'downloads');
  mkdirSync(downloads);
  const session = await world.session({ env: failingEngine(world) });
  await resizeWindow(session, size);
  return { world, session, downloads, opened, seed: (records) => seedRecords(world, session, downloads, records) };
}
