// The job lists under a real pointer, in the real window: a double click on a
// row's button acts on the job that was under the pointer when it began, never
// on the one that moves into its place once the first click's action has
// removed the row or moved its job to the end. The second click comes 0, 100
// or 150 ms after the first, as people double-click buttons out of habit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, World, waitFor } from './lib/harness.mjs';
import { openView } from './lib/jobs.mjs';

const GAPS_MS = [0, 100, 150];
// How long the list stands still before the first press: a press on a row
// that moved less than a second before is refused by design.
const STILL_MS = 1200;

// A yt-dlp whose downloads fail at once: a retried job ends quickly, and its log says it ran.
function installEngine(world) {
  const script = join(world.root, 'yt-dlp');
  writeFileSync(script, '#!/bin/sh\nif [ "$1" = --version ]; then echo 2023.03.04; exit 0; fi\necho "ERROR: no such video" >&2\nexit 1\n');
  chmodSync(script, 0o755);
  return { VEXA_YTDLP: script };
}

// Every click the page sees on a job's button, with its click count and
// whether the page refused it (known a task after the click), and the last
// time the shown list changed.
const WATCH_THE_LIST = `window.__clicks = [];
  if (!window.__watching) {
    window.__watching = true;
    document.addEventListener('click', (event) => {
      const button = event.target.closest?.('button[data-action]');
      if (!button) return;
      const click = { job: button.closest('[data-job-id]')?.dataset.jobId ?? null, action: button.dataset.action, detail: event.detail, refused: false };
      window.__clicks.push(click);
      setTimeout(() => { click.refused = event.defaultPrevented; }, 0);
    }, true);
    window.__changedAt = performance.now();
    new MutationObserver(() => { window.__changedAt = performance.now(); })
      .observe(document.querySelector('main'), { subtree: true, childList: true, attributes: true, characterData: true });
  }
  return null;`;

// Presses and releases the left button on the middle of `selector`: once,
// then once more after each of `gaps` (ms).
async function clickAt(session, selector, gaps = []) {
  const spot = await session.execute(`const box = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`, [selector]);
  const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  const again = gaps.flatMap((gap) => [...(gap > 0 ? [{ type: 'pause', duration: gap }] : []), ...click]);
  await session.command('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: spot.x, y: spot.y }, ...click, ...again] }] });
  await session.command('DELETE', '/actions');
}

test('a double click on a row\'s button acts on the pressed job alone', { timeout: 400_000 }, async (t) => {
  const world = await World.create('job-pointer');
  t.after(() => world.cleanup());
  const downloads = join(world.root, 'downloads');
  mkdirSync(downloads);
  const session = await world.session({ env: installEngine(world) });

  const seed = async (id, status, at, withFile) => {
    const file = join(downloads, `${id}.mp4`);
    if (withFile) writeFileSync(file, `${id}'s video`);
    await world.sql(`INSERT INTO jobs (id, url, title, preset, output_dir, status, output_path, created_at, finished_at)
      VALUES (?, ?, ?, 'best', ?, ?, ?, ?, ?)`,
    [id, `http://127.0.0.1:9/${id}.mp4`, `任务 ${id}`, downloads, status, withFile ? file : null, at, at + 1]);
    return file;
  };
  const reload = () => session.executeAsync(`const done = arguments[0];
    window.__vexa.invoke('plugin:test|emit', { event: 'jobs:cleared', payload: { count: 0 } }).then(done, done);`);
  const statusOf = async (id) => (await world.sql('SELECT status FROM jobs WHERE id = ?', [id]))[0]?.[0] ?? null;
  const logOf = (id) => join(world.dataDir, 'logs', `${id}.log`);

  // Three rows of `status` in `view`, the list still, then a double click on the first row's `action`.
  async function doubleClickFirst(view, rowTestId, status, action, gap) {
    await world.sql('DELETE FROM jobs');
    const files = [];
    for (const [i, id] of ['one', 'two', 'three'].entries()) files.push(await seed(`${id}-${gap}`, status, 1000 * (i + 1), status === 'completed'));
    await reload();
    await openView(session, view);
    await waitFor(`the ${view} rows`, () => session.execute(
      `return [...document.querySelectorAll('[data-testid="${rowTestId}"]')].map((r) => r.dataset.jobId).join() === arguments[0]`,
      [['one', 'two', 'three'].map((id) => `${id}-${gap}`).join()]));
    await session.execute(WATCH_THE_LIST);
    await waitFor('the list to stand still', () => session.execute(`return performance.now() - window.__changedAt >= ${STILL_MS}`));
    await clickAt(session, `[data-job-id="one-${gap}"] button[data-action="${action}"]`, [gap]);
    return files;
  }

  // Whatever the page does after the second click, it has done once the list stands still again.
  const settled = () => waitFor('the list to settle', () => session.execute(`return performance.now() - window.__changedAt >= ${STILL_MS}`));
  const clicks = () => session.execute('return window.__clicks');

  for (const gap of GAPS_MS) {
    await t.test(`历史: 删文件 double-clicked, ${gap} ms apart: one record and its file go`, async () => {
      const [one, two, three] = await doubleClickFirst('历史', 'history-row', 'completed', 'removeWithFile', gap);
      await waitFor('the first record and its file to go', async () => (await statusOf(`one-${gap}`)) === null && !existsSync(one));
      await settled();
      const seen = await clicks();
      // What the page let through acted on the pressed job alone.
      assert.deepEqual(seen.filter((click) => click.job !== `one-${gap}` && !click.refused), [], JSON.stringify(seen));
      writeFileSync(join(ARTIFACTS, `job-pointer-history-remove-file-${gap}.png`), await session.screenshot());
      assert.deepEqual([await statusOf(`two-${gap}`), await statusOf(`three-${gap}`)], ['completed', 'completed'], JSON.stringify(seen));
      assert.ok(existsSync(two) && existsSync(three), 'the other records\' files stay');
      assert.equal(seen[0].job, `one-${gap}`);
    });

    await t.test(`历史: 删除记录 double-clicked, ${gap} ms apart: one record goes`, async () => {
      const files = await doubleClickFirst('历史', 'history-row', 'completed', 'remove', gap);
      await waitFor('the first record to go', async () => (await statusOf(`one-${gap}`)) === null);
      await settled();
      const seen = await clicks();
      // What the page let through acted on the pressed job alone.
      assert.deepEqual(seen.filter((click) => click.job !== `one-${gap}` && !click.refused), [], JSON.stringify(seen));
      assert.deepEqual([await statusOf(`two-${gap}`), await statusOf(`three-${gap}`)], ['completed', 'completed'], JSON.stringify(seen));
      assert.ok(files.every(existsSync), 'every file stays');
    });

    await t.test(`历史: 重新下载 double-clicked, ${gap} ms apart: one job runs again`, async () => {
      await doubleClickFirst('历史', 'history-row', 'completed', 'retry', gap);
      await waitFor('the first job\'s new attempt to end', async () => (await statusOf(`one-${gap}`)) === 'failed');
      await settled();
      const seen = await clicks();
      // What the page let through acted on the pressed job alone.
      assert.deepEqual(seen.filter((click) => click.job !== `one-${gap}` && !click.refused), [], JSON.stringify(seen));
      assert.deepEqual([await statusOf(`two-${gap}`), await statusOf(`three-${gap}`)], ['completed', 'completed'], JSON.stringify(seen));
      assert.ok(!existsSync(logOf(`two-${gap}`)), 'the second job never ran');
    });

    await t.test(`队列: 重试 of a cancelled job double-clicked, ${gap} ms apart: one job runs again`, async () => {
      await doubleClickFirst('队列', 'queue-row', 'cancelled', 'retry', gap);
      await waitFor('the first job\'s new attempt to end', async () => (await statusOf(`one-${gap}`)) === 'failed');
      await settled();
      const seen = await clicks();
      // What the page let through acted on the pressed job alone.
      assert.deepEqual(seen.filter((click) => click.job !== `one-${gap}` && !click.refused), [], JSON.stringify(seen));
      writeFileSync(join(ARTIFACTS, `job-pointer-queue-retry-${gap}.png`), await session.screenshot());
      assert.deepEqual([await statusOf(`two-${gap}`), await statusOf(`three-${gap}`)], ['cancelled', 'cancelled'], JSON.stringify(seen));
      assert.ok(!existsSync(logOf(`two-${gap}`)), 'the second job never ran');
    });
  }

  await t.test('a single click after the list has stood still acts on the job now under the pointer', async () => {
    const [, two] = await doubleClickFirst('历史', 'history-row', 'completed', 'removeWithFile', 150);
    await waitFor('the first record to go', async () => (await statusOf('one-150')) === null);
    await settled();
    await session.execute(WATCH_THE_LIST);
    await clickAt(session, '[data-job-id="two-150"] button[data-action="removeWithFile"]');
    await waitFor('the second record and its file to go', async () => (await statusOf('two-150')) === null && !existsSync(two));
    await settled();
    assert.equal(await statusOf('three-150'), 'completed');
    // The focus goes on from the card now in the row's place, without the keyboard's ring.
    assert.deepEqual(await session.execute(`const el = document.activeElement;
      return { card: el.dataset.testid === 'history-row' ? el.dataset.jobId : null, ring: el.matches(':focus-visible') };`),
    { card: 'three-150', ring: false });
  });
});
