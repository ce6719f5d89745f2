// The job lists from the keyboard alone, in the real window: an action that
// removes its row (删文件, 删除记录) leaves the focus, with its ring, where
// Enter acts on no other job. The rows are kept by position, so the button
// that had the focus would otherwise show the next job's button of that name.
// Nor does a second Enter act otherwise than the first: 取消 that became 重试
// restarts nothing, and a clearing leaves the focus on no job's button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, World, waitFor } from './lib/harness.mjs';
import { invoke, openView, waitForStatus } from './lib/jobs.mjs';
import { mountStallingFs } from './lib/stalling_mount.mjs';

const TAB = '\uE004';
const ENTER = '\uE007';
const SPACE = '\uE00D';

async function press(session, ...keys) {
  const actions = keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

// Where the focus is: the job row and the button (or the row's card itself),
// and whether its ring shows.
const focus = (session) => session.execute(`const el = document.activeElement;
  const row = el?.closest('[data-job-id]');
  const style = el ? getComputedStyle(el) : null;
  return { job: row?.dataset.jobId ?? null, action: el?.dataset.action ?? null, card: !!row && row === el,
           testid: el?.dataset.testid ?? null, ring: !!el && el.matches(':focus-visible') && style.outlineStyle !== 'none'
             && parseFloat(style.outlineWidth) >= 2 };`);

// Every job button that a key (or anything) presses from now on, in order:
// Enter on a button clicks it, on the spot, before any answer comes back.
const SPY_ON_PRESSES = `if (!window.__pressed) {
    document.addEventListener('click', (event) => {
      const button = event.target.closest?.('button[data-action]');
      if (button) window.__pressed.push({ job: button.closest('[data-job-id]')?.dataset.jobId ?? null, action: button.dataset.action });
    }, true);
  }
  window.__pressed = [];
  return null;`;

// Whether the focus rests somewhere after an action: not on the page itself
// nor on the list-wide button that was pressed.
const FOCUS_SETTLED = `const el = document.activeElement;
  return !!el && el !== document.body && !el.matches('[data-testid="queue-clear"], [data-testid="history-clear"]');`;

// Tab from the view's first control (or its list) until the focus is on `action` of job `id`.
async function tabTo(session, id, action) {
  const start = '[data-testid$="-clear"]:not(:disabled), [data-testid="queue-list"], [data-testid="history-list"]';
  await session.execute('document.querySelector(arguments[0]).focus(); return null;', [start]);
  for (let i = 0; i < 40; i++) {
    const at = await focus(session);
    if (at.job === id && at.action === action) return;
    await press(session, TAB);
  }
  assert.fail(`Tab never reached ${action} of ${id}`);
}

// A press and release of the pointer's left button on the middle of the sidebar's button `label`.
async function clickViewWithPointer(session, label) {
  const spot = await session.execute(`const button = [...document.querySelectorAll('nav button')].find((b) => b.textContent.includes(arguments[0]));
    const box = button.getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`, [label]);
  await session.command('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: spot.x, y: spot.y },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
  await session.command('DELETE', '/actions');
}

// A yt-dlp whose download prints progress until the file `release` exists.
function installEngine(world) {
  const release = join(world.root, 'release');
  const script = join(world.root, 'yt-dlp');
  writeFileSync(
    script,
    '#!/bin/sh\nif [ "$1" = --version ]; then echo 2023.03.04; exit 0; fi\n' +
      `i=0\nwhile [ ! -e '${release}' ]; do i=$((i+1)); echo "__VEXA_DL__ {\\"downloaded_bytes\\": $i, \\"total_bytes\\": 100000}"; sleep 0.05; done\n`,
  );
  chmodSync(script, 0o755);
  return { env: { VEXA_YTDLP: script }, release: () => writeFileSync(release, '') };
}

test('after a row is removed from the keyboard, a second Enter acts on no other job', { timeout: 300_000 }, async (t) => {
  const world = await World.create('job-keyboard');
  const engine = installEngine(world);
  t.after(() => {
    engine.release();
    return world.cleanup();
  });
  const downloads = join(world.root, 'downloads');
  mkdirSync(downloads);
  const session = await world.session({ env: engine.env });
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
  const rowGone = async (id) => (await world.sql('SELECT id FROM jobs WHERE id = ?', [id])).length === 0;

  await t.test('历史: Tab to the first row\'s 删文件, Enter, Enter: one job\'s file is deleted', async () => {
    const one = await seed('one', 'completed', 1000, true);
    const two = await seed('two', 'completed', 2000, true);
    await seed('three', 'failed', 3000, false);
    await reload();
    await openView(session, '历史');
    await waitFor('the history rows', () => session.execute(
      `return document.querySelectorAll('[data-testid="history-row"]').length === 3`));
    await session.execute(SPY_ON_PRESSES);

    await tabTo(session, 'one', 'removeWithFile');
    await press(session, ENTER);
    await waitFor('job one and its file to go', async () => (await rowGone('one')) && !existsSync(one));
    const rested = await waitFor('the focus to leave the removed row', async () => {
      const at = await focus(session);
      return at.job !== 'one' && at.job !== null ? at : null;
    });

    await press(session, ENTER);
    assert.deepEqual(await session.execute('return window.__pressed'), [{ job: 'one', action: 'removeWithFile' }]);
    assert.deepEqual(rested, { job: 'two', action: null, card: true, testid: 'history-row', ring: true },
      'the card in the removed row\'s place, with its ring');
    assert.ok(existsSync(two), 'the second job\'s file stays');
    assert.equal(await rowGone('two'), false);

    // Tab leads on from the card to that job's own buttons.
    await press(session, TAB);
    assert.deepEqual(await focus(session), { job: 'two', action: 'reveal', card: false, testid: null, ring: true });
  });

  await t.test('队列: Tab to the first row\'s 删除记录, Enter, Enter: one job\'s record goes', async () => {
    await world.sql('DELETE FROM jobs');
    await seed('a', 'failed', 1000, false);
    await seed('b', 'cancelled', 2000, false);
    await seed('c', 'failed', 3000, false);
    await reload();
    await openView(session, '队列');
    await waitFor('the queue rows', () => session.execute(
      `return document.querySelectorAll('[data-testid="queue-row"]').length === 3`));
    await session.execute(SPY_ON_PRESSES);

    await tabTo(session, 'a', 'remove');
    await press(session, ENTER);
    await waitFor('job a to go', () => rowGone('a'));
    const rested = await waitFor('the focus to leave the removed row', async () => {
      const at = await focus(session);
      return at.job !== 'a' && at.job !== null ? at : null;
    });

    await press(session, ENTER);
    assert.deepEqual(await session.execute('return window.__pressed'), [{ job: 'a', action: 'remove' }]);
    assert.deepEqual(rested, { job: 'b', action: null, card: true, testid: 'queue-row', ring: true },
      'the card in the removed row\'s place, with its ring');
    const [[status]] = await world.sql('SELECT status FROM jobs WHERE id = ?', ['b']);
    assert.equal(status, 'cancelled');
  });

  // A download held running, and the attempts its log shows.
  const logOf = (id) => join(world.dataDir, 'logs', `${id}.log`);
  const attempts = (id) => readFileSync(logOf(id), 'utf8').split('=== attempt ').length - 1;
  const startDownload = async (name) => {
    const enqueued = await invoke(session, 'enqueue_job', { request: { url: `https://example.org/${name}`, preset: 'best', outputDir: downloads } });
    assert.ok(enqueued.ok, JSON.stringify(enqueued));
    await waitForStatus(world, enqueued.value.id, 'downloading');
    await waitFor('the attempt\'s log', async () => existsSync(logOf(enqueued.value.id)) && attempts(enqueued.value.id) === 1);
    return enqueued.value;
  };
  const settle = () => waitFor('the focus to settle after the action', async () => (await session.execute(FOCUS_SETTLED)) && focus(session));

  await t.test('队列: Enter on 清除已结束, then Enter again: the download ahead of the cleared jobs goes on', async () => {
    await world.sql('DELETE FROM jobs');
    const running = await startDownload('first');
    // Two finished jobs after the download.
    await seed('done', 'completed', running.createdAt + 1000, true);
    await seed('lost', 'failed', running.createdAt + 2000, false);
    await reload();
    await openView(session, '队列');
    await waitFor('the queue rows', () => session.execute(
      `return document.querySelectorAll('[data-testid="queue-row"]').length === 3`));
    await session.execute(SPY_ON_PRESSES);

    await session.execute(`document.querySelector('[data-testid="queue-clear"]').focus(); return null;`);
    await press(session, ENTER);
    await waitFor('the finished jobs to go', async () => (await world.sql('SELECT id FROM jobs')).length === 1);
    const rested = await settle();
    writeFileSync(join(ARTIFACTS, 'job-keyboard-cleared-queue.png'), await session.screenshot());

    await press(session, ENTER);
    assert.deepEqual(await session.execute('return window.__pressed'), [], 'no job\'s button was pressed');
    assert.deepEqual(rested, { job: null, action: null, card: false, testid: 'queue-list', ring: true },
      'the list, with its ring');
    const [[status]] = await world.sql('SELECT status FROM jobs WHERE id = ?', [running.id]);
    assert.equal(status, 'downloading');
    assert.equal(attempts(running.id), 1);
  });

  await t.test('队列: Enter twice on 取消 of a download: it is cancelled once, not restarted', async () => {
    const { id: running } = await startDownload('second');
    await waitFor('its row', () => session.execute(`return !!document.querySelector('[data-job-id="${running}"]')`));
    await session.execute(SPY_ON_PRESSES);
    await tabTo(session, running, 'cancel');
    await press(session, ENTER);
    await waitForStatus(world, running, 'cancelled');
    // The second Enter once the answer has landed and the button gone: the worst time for it.
    const rested = await waitFor('the focus to settle after the cancel', async () => {
      const at = await focus(session);
      return at.job === running && at.action !== 'cancel' && (await session.execute(
        `return document.querySelector('[data-job-id="${running}"]')?.dataset.status === 'cancelled'`)) ? at : null;
    });
    writeFileSync(join(ARTIFACTS, 'job-keyboard-cancelled-card.png'), await session.screenshot());

    await press(session, ENTER);
    assert.deepEqual(await session.execute('return window.__pressed'), [{ job: running, action: 'cancel' }]);
    assert.deepEqual(rested, { job: running, action: null, card: true, testid: 'queue-row', ring: true },
      'the cancelled job\'s card, with its ring');
    const [[status]] = await world.sql('SELECT status FROM jobs WHERE id = ?', [running]);
    assert.equal(status, 'cancelled');
    assert.equal(attempts(running), 1);
  });

  await t.test('历史: Enter on 清除全部历史, then Enter again: the focus is on no job\'s button nor a chip', async () => {
    await seed('old', 'completed', 1000, true);
    await seed('gone', 'interrupted', 2000, false);
    await reload();
    await openView(session, '历史');
    await waitFor('the history rows', () => session.execute(
      `return document.querySelectorAll('[data-testid="history-row"]').length >= 3`));
    await session.execute(SPY_ON_PRESSES);

    // The download still running in the queue stays; every finished record goes.
    await session.execute(`document.querySelector('[data-testid="history-clear"]').focus(); return null;`);
    await press(session, ENTER);
    await waitFor('the history to go', async () => (await world.sql(
      "SELECT id FROM jobs WHERE status IN ('completed', 'failed', 'cancelled', 'interrupted')")).length === 0);
    const rested = await settle();
    writeFileSync(join(ARTIFACTS, 'job-keyboard-cleared-history.png'), await session.screenshot());

    await press(session, ENTER);
    assert.deepEqual(await session.execute('return window.__pressed'), []);
    assert.deepEqual(rested, { job: null, action: null, card: false, testid: 'history-empty', ring: true },
      'the empty box, with its ring');
  });

  // Every download still running is cancelled before the rows are replaced.
  const stopDownloads = async () => {
    for (const [id] of await world.sql("SELECT id FROM jobs WHERE status IN ('queued', 'starting', 'downloading', 'postprocessing')")) {
      await invoke(session, 'cancel_job', { id });
      await waitForStatus(world, id, 'cancelled');
    }
    await world.sql('DELETE FROM jobs');
  };

  // 清除已结束 pressed from the keyboard with a download among the finished
  // jobs: once they are gone, the download is the first row, and the focus
  // rests on the list, not on the page's body (the next Tab would lead into
  // the download's 取消 from nowhere) nor on its buttons.
  const clearings = [
    { name: 'Space, the download first', keys: [SPACE], before: [], after: ['done', 'lost'] },
    { name: 'Enter and 20 more, the download second', keys: Array(21).fill(ENTER), before: ['done'], after: ['stopped', 'given-up'] },
  ];
  for (const { name, keys, before, after } of clearings) {
    await t.test(`队列: 清除已结束 with ${name}: the focus rests on the list`, async () => {
      await stopDownloads();
      const running = await startDownload(`clear-${keys.length}`);
      for (const [i, id] of before.entries()) await seed(id, 'completed', running.createdAt - 1000 * (i + 1), true);
      for (const [i, id] of after.entries()) await seed(id, i === 0 ? 'completed' : 'cancelled', running.createdAt + 1000 * (i + 1), i === 0);
      await reload();
      await openView(session, '队列');
      await waitFor('the queue rows', () => session.execute(
        `return document.querySelectorAll('[data-testid="queue-row"]').length === arguments[0]`, [1 + before.length + after.length]));
      await session.execute(SPY_ON_PRESSES);

      await session.execute(`document.querySelector('[data-testid="queue-clear"]').focus(); return null;`);
      await press(session, ...keys);
      await waitFor('the finished jobs to go', async () => (await world.sql('SELECT id FROM jobs')).length === 1);
      await waitFor('the list to show the download alone', () => session.execute(
        `return document.querySelectorAll('[data-testid="queue-row"]').length === 1`));
      const rested = await settle();
      writeFileSync(join(ARTIFACTS, `job-keyboard-cleared-queue-${keys.length}.png`), await session.screenshot());

      await press(session, ENTER);
      assert.deepEqual(await session.execute('return window.__pressed'), [], 'no job\'s button was pressed');
      assert.deepEqual(rested, { job: null, action: null, card: false, testid: 'queue-list', ring: true }, 'the list, with its ring');
      const [[status]] = await world.sql('SELECT status FROM jobs WHERE id = ?', [running.id]);
      assert.equal(status, 'downloading');
      assert.equal(attempts(running.id), 1);
    });
  }

  // A file on a share that answers its deletion a second late: the focus
  // that the program moves after that time still shows its ring.
  await t.test('历史: Enter on 删文件 of a file on a slow share: the card in its place shows the ring', async (st) => {
    if (process.getuid() !== 0 || !existsSync('/dev/fuse')) return st.skip('mounting stalling_fs needs root and /dev/fuse');
    const share = await mountStallingFs(join(world.root, 'slow'));
    st.after(() => share.unmount());
    await stopDownloads();
    const onShare = async (id, at) => {
      const file = join(share.path, `${id}.mp4`);
      writeFileSync(file, `${id}'s video`);
      await world.sql(`INSERT INTO jobs (id, url, title, preset, output_dir, status, output_path, created_at, finished_at)
        VALUES (?, ?, ?, 'best', ?, 'completed', ?, ?, ?)`, [id, `http://127.0.0.1:9/${id}.mp4`, `任务 ${id}`, share.path, file, at, at + 1]);
      return file;
    };
    const slow = await onShare('slow', 1000);
    const next = await onShare('next', 2000);
    const last = await onShare('last', 3000);
    await reload();
    // As a user gets there: the sidebar's 历史 clicked with the pointer, then the keyboard.
    await clickViewWithPointer(session, '历史');
    await waitFor('the history rows', () => session.execute(
      `return document.querySelectorAll('[data-testid="history-row"]').length === 3`));
    await session.execute(SPY_ON_PRESSES);

    await tabTo(session, 'slow', 'removeWithFile');
    share.hang();
    await press(session, ENTER);
    await waitFor('the key to press 删文件', async () => (await session.execute('return window.__pressed')).length === 1);
    // The share answers the deletion one and a half seconds later.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    share.answer();
    await waitFor('the record and its file to go', async () => (await rowGone('slow')) && !existsSync(slow));
    const rested = await waitFor('the focus to leave the removed row', async () => {
      const at = await focus(session);
      return at.job !== 'slow' && at.job !== null ? at : null;
    });
    writeFileSync(join(ARTIFACTS, 'job-keyboard-slow-share-card.png'), await session.screenshot());

    await press(session, ENTER);
    assert.deepEqual(await session.execute('return window.__pressed'), [{ job: 'slow', action: 'removeWithFile' }]);
    assert.deepEqual(rested, { job: 'next', action: null, card: true, testid: 'history-row', ring: true },
      'the card in the removed row\'s place, with its ring');
    assert.ok(existsSync(next) && existsSync(last), 'the other records\' files stay');
    assert.equal(await rowGone('next'), false);
    assert.equal(await rowGone('last'), false);
  });
});
