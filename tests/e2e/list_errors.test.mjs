// An error that comes or goes below a job list, in the real window at its
// smallest: the pointer rests on a row's button near the bottom of the list,
// scrolled to its end or at its top, while an action's error or the queue's
// list error comes and goes. Nothing under the pointer moves, no row moves
// or is covered, and the next calm click acts on the record it was aimed at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './lib/harness.mjs';
import { allJobs, completedRecords, jobExists, listWorld, openView } from './lib/jobs.mjs';
import {
  byTestId, clicks, LIST, moveStep, pointer, presses, pressSteps, RECORD_CLICKS, rowsInView, screenshots, spotOf, stillFor, told,
} from './lib/person.mjs';

// Longer than a person's time: a change that long ago makes no row new.
const STILL_MS = 1200;
// Frames drawn in a state before it counts as shown: the rows have settled by then.
const SETTLED_FRAMES = 6;
const RECORDS = 30;

const button = (id, action) => `[data-job-id="${id}"] button[data-action="${action}"]`;
const trace = async (session) => JSON.stringify({ clicks: await clicks(session), told: await told(session), presses: await presses(session) });

// From now until the next call, every frame: what stands under the pointer at
// `spot`, and each row in the list's window with its top and the height of
// it that shows. Any frame that differs from the first is noted, and so is
// how many frames have been drawn since the error box `box` last came or went.
const WATCH_UNDER_POINTER = `const [spot, list, box] = arguments;
  if (window.__still) cancelAnimationFrame(window.__still.frame);
  const look = () => {
    const el = document.elementFromPoint(spot.x, spot.y);
    const control = el?.closest('button, summary, [data-testid]');
    const under = control
      ? [control.closest('[data-job-id]')?.dataset.jobId ?? '-', control.dataset.action ?? control.dataset.testid ?? control.tagName].join(' ')
      : String(el?.tagName);
    const view = document.querySelector(list).getBoundingClientRect();
    const rows = [...document.querySelectorAll('[data-job-id]')].map((row) => ({ id: row.dataset.jobId, box: row.getBoundingClientRect() }))
      .filter(({ box }) => box.bottom > view.top && box.top < view.bottom)
      .sort((a, b) => a.box.top - b.box.top)
      .map(({ id, box }) => id + '@' + Math.round(box.top) + ' shows ' + Math.round(Math.min(box.bottom, view.bottom) - Math.max(box.top, view.top)))
      .join(', ');
    return { under, rows, view: Math.round(view.top) + '-' + Math.round(view.bottom) };
  };
  const first = look();
  const still = { first, moves: [], shown: !!document.querySelector(box), framesInState: 0, frame: 0 };
  window.__still = still;
  const step = () => {
    const now = look();
    const shown = !!document.querySelector(box);
    still.framesInState = shown === still.shown ? still.framesInState + 1 : 0;
    still.shown = shown;
    if ((now.under !== first.under || now.rows !== first.rows || now.view !== first.view) && still.moves.length < 5)
      still.moves.push({ box: shown, ...now });
    still.frame = requestAnimationFrame(step);
  };
  still.frame = requestAnimationFrame(step);
  return first;`;
const watched = (session) => session.execute('const { frame, ...seen } = window.__still; return seen;');
// Once the error box has been shown (or gone) for some frames.
const settled = (session, shown, what) =>
  waitFor(what, async () => { const seen = await watched(session); return seen.shown === shown && seen.framesInState >= SETTLED_FRAMES; });

// The history's 打开文件 and the queue's 打开文件夹 show a record's file: with
// the file gone that fails, with it back it goes well. The queue's list fails
// to load while its table is away, and loads when it is back.
const SOURCES = {
  action: (view) => ({
    box: view === '历史' ? 'history-action-error' : 'queue-action-error',
    async come({ session, downloads, spot, id }) {
      unlinkSync(join(downloads, `${id}.mp4`));
      await pointer(session, [moveStep(spot, 0), ...pressSteps(70)]);
    },
    async go({ session, downloads, spot, id, opened, openedBefore }) {
      writeFileSync(join(downloads, `${id}.mp4`), `${id}'s video`);
      await pointer(session, [moveStep(spot, 0), ...pressSteps(70)]);
      await waitFor('the file manager to be asked', () => opened().length > openedBefore);
    },
  }),
  list: () => ({
    box: 'queue-error',
    async come({ world, session }) {
      await world.sql('ALTER TABLE jobs RENAME TO jobs_away');
      await reloadList(session);
    },
    async go({ world, session }) {
      await world.sql('ALTER TABLE jobs_away RENAME TO jobs');
      await reloadList(session);
    },
  }),
};

// The job table back in its place, after a case that failed half-way.
async function tableBack(world) {
  if ((await world.sql(`SELECT count(*) FROM sqlite_master WHERE name = 'jobs_away'`))[0][0] === 1)
    await world.sql('ALTER TABLE jobs_away RENAME TO jobs');
}

// Has the page load the job list again, as after a clearing elsewhere.
const reloadList = (session) => session.executeAsync(`const done = arguments[0];
  window.__vexa.invoke('plugin:test|emit', { event: 'jobs:cleared', payload: { count: 0 } }).then(done, done);`);

test('the job lists at the smallest window: an error coming and going below the list moves no row and covers none', { timeout: 600_000 }, async (t) => {
  const { world, session, downloads, opened, seed } = await listWorld(t, 'list-errors', { size: { width: 940, height: 620 }, fileManager: true });
  await waitFor('the smallest window', async () => (await session.execute('return [window.innerWidth, window.innerHeight]')).join() === '940,620');

  const cases = [
    { view: '历史', at: 'end', source: 'action' },
    { view: '历史', at: 'top', source: 'action' },
    { view: '队列', at: 'end', source: 'action' },
    { view: '队列', at: 'top', source: 'action' },
    // The list's error with its 查看详情 open when it goes.
    { view: '队列', at: 'end', source: 'list', details: true },
    { view: '队列', at: 'top', source: 'list' },
  ];
  const shot = new Set();
  for (const { view, at, source, details = false } of cases) {
    await t.test(`${view}, the list at its ${at}: ${source === 'action' ? 'an action\'s error' : 'the list\'s error'}${details ? ' with its detail open' : ''}`, async () => {
      const records = completedRecords('r', RECORDS);
      await tableBack(world);
      await seed(records);
      await openView(session, '新建下载');
      await openView(session, view);
      await waitFor(`${view}'s rows`, () => session.execute(`return document.querySelectorAll('[data-job-id]').length > 3`));
      // The list at its end: scrolled there until the rows measured on the way no longer move it.
      await waitFor(`the list at its ${at}`, () => session.executeAsync(`const [selector, end, done] = arguments;
        const list = document.querySelector(selector);
        list.scrollTop = end ? list.scrollHeight : 0;
        requestAnimationFrame(() => requestAnimationFrame(() => {
          const there = end ? list.scrollTop + list.clientHeight >= list.scrollHeight - 1 : list.scrollTop === 0;
          done(there && list.scrollHeight > list.clientHeight * 2 ? list.scrollTop : false);
        }));`, [LIST, at === 'end']).then((top) => top !== false));
      await stillFor(session, STILL_MS);

      // The pointer rests on the lowest wholly shown row's button that shows its file (打开文件, 打开文件夹).
      const rows = await rowsInView(session);
      const { id } = rows.at(-1);
      if (at === 'end')
        assert.equal(id, records.at(-1)[0], 'the last record is in view');
      const spot = await spotOf(session, button(id, 'reveal'));
      await pointer(session, [moveStep(spot, 300)]);
      const { box, come, go } = SOURCES[source](view);
      const first = await session.execute(WATCH_UNDER_POINTER, [spot, LIST, `[data-testid="${box}"]`]);
      assert.equal(first.under, `${id} reveal`);
      await session.execute(RECORD_CLICKS);

      if (!shot.has(view)) {
        shot.add(view);
        await screenshots(session, `list-errors-none-${view === '历史' ? 'history' : 'queue'}`);
      }

      // The error comes.
      const openedBefore = opened().length;
      await come({ world, session, downloads, spot, id });
      await settled(session, true, `${box} to show`);
      if (details) {
        await session.execute(`${byTestId(box)}.querySelector('details').open = true; return null;`);
        await waitFor('the detail open', () => session.execute(`return ${byTestId(box)}.querySelector('details pre').getBoundingClientRect().height > 0`));
      }
      const name = `list-errors-${source}-${view === '历史' ? 'history' : 'queue'}${details ? '-details' : ''}`;
      if (!shot.has(name)) {
        shot.add(name);
        await screenshots(session, name);
      }
      assert.deepEqual((await watched(session)).moves, [], `the error came: something moved under the pointer or in the list: ${await trace(session)}`);

      // A person reads it, puts the file back (or the list comes back), and the error goes.
      await stillFor(session, STILL_MS);
      await go({ world, session, downloads, spot, id, opened, openedBefore });
      await settled(session, false, `${box} to go`);
      const seen = await watched(session);
      assert.deepEqual(seen.moves, [], `the error went: something moved under the pointer or in the list: ${await trace(session)}`);
      assert.ok(!(await clicks(session)).some((c) => c.refused), `a click was refused: ${await trace(session)}`);

      // The next calm click: the same row's 删除记录, aimed from where the pointer rests.
      await stillFor(session, STILL_MS);
      await pointer(session, [moveStep(await spotOf(session, button(id, 'remove')), 300), { type: 'pause', duration: 150 }, ...pressSteps(70)]);
      await waitFor(`${id} to be removed`, async () => !(await jobExists(world, id)), { timeout: 5000 })
        .catch(async () => assert.fail(`a calm click on ${id}'s 删除记录 did not remove it: ${await trace(session)}`));
      await stillFor(session, STILL_MS);
      const others = records.map(([other]) => other).filter((other) => other !== id);
      assert.deepEqual((await allJobs(world)).map((job) => job.id), others, `another record was removed: ${await trace(session)}`);
      assert.ok(others.every((other) => existsSync(join(downloads, `${other}.mp4`))));
    });
  }
});
