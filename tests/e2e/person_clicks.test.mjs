// Clicks as a person makes them, in the real window: the pointer takes 200 to
// 700 ms to reach what the eye found, the button is held 40 to 150 ms, and
// double clicks come out of habit. A click acts on what the person saw
// there, or on nothing and says why; never on something that moved in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { World, waitFor, resizeWindow } from './lib/harness.mjs';
import { allJobs, invoke, jobRequest, openView } from './lib/jobs.mjs';
import { startMediaServer } from './lib/media_server.mjs';
import { byTestId, clicks, continueAdding, ENTER, JUST_SHOWN, personClicks, presses, RECORD_CLICKS, ROW_CHANGED, screenshots, spotOf, stillFor, told } from './lib/person.mjs';

// A row whose list moved less than this before the press is refused: the test waits longer first.
const STILL_MS = 1200;

// The times of a person's aims and holds (ms), taken in turn.
const AIMS = [450, 650, 300, 700, 550, 250, 600, 500, 680, 350, 620, 400];
const HOLDS = [60, 140, 40, 100, 150, 80, 120, 50];

// A yt-dlp whose downloads fail after a while: queued one at a time, jobs end about once a second.
function installEngine(world) {
  const script = join(world.root, 'yt-dlp');
  writeFileSync(script, '#!/bin/sh\nif [ "$1" = --version ]; then echo 2023.03.04; exit 0; fi\nsleep 0.8\necho "ERROR: no such video" >&2\nexit 1\n');
  chmodSync(script, 0o755);
  return { VEXA_YTDLP: script };
}

test('the job lists: a click acts on the record the person aimed at', { timeout: 240_000 }, async (t) => {
  const world = await World.create('person-clicks');
  t.after(() => world.cleanup());
  const downloads = join(world.root, 'downloads');
  mkdirSync(downloads);
  const session = await world.session({ env: installEngine(world) });
  await resizeWindow(session, { width: 1100, height: 760 });
  const settings = await invoke(session, 'get_settings');
  assert.ok((await invoke(session, 'save_settings', { settings: { ...settings.value, concurrency: 1 } })).ok);

  // Records with files. `after`: created that long after now, so that jobs queued now are older.
  const seed = async (ids, after) => {
    await world.sql('DELETE FROM jobs');
    const files = {};
    for (const [i, id] of ids.entries()) {
      files[id] = join(downloads, `${id}.mp4`);
      writeFileSync(files[id], `${id}'s video`);
      const at = Date.now() + after + i * 1000;
      await world.sql(`INSERT INTO jobs (id, url, title, preset, output_dir, status, output_path, created_at, finished_at)
        VALUES (?, ?, ?, 'best', ?, 'completed', ?, ?, ?)`, [id, `http://127.0.0.1:9/${id}.mp4`, `记录 ${id}`, downloads, files[id], at, at + 1]);
    }
    await session.executeAsync(`const done = arguments[0];
      window.__vexa.invoke('plugin:test|emit', { event: 'jobs:cleared', payload: { count: 0 } }).then(done, done);`);
    await openView(session, '历史');
    await waitFor('the records', () => session.execute(`return !!document.querySelector('[data-job-id="${ids[0]}"]')`));
    return files;
  };
  // What happened to a record: still there as it was, or what changed.
  const stateOf = async (id, file) => {
    const row = (await world.sql('SELECT status FROM jobs WHERE id = ?', [id]))[0];
    return row === undefined ? 'removed' : row[0] !== 'completed' ? `retried (${row[0]})` : existsSync(file) ? 'kept' : 'file gone';
  };
  const states = async (files) => Object.fromEntries(await Promise.all(Object.entries(files).map(async ([id, file]) => [id, await stateOf(id, file)])));

  await t.test('历史 while older jobs end about once a second: each chosen record is acted on, no other', async () => {
    const ids = Array.from({ length: 10 }, (_, i) => `r${i}`);
    const files = await seed(ids, 1e9);
    // A playlist's forty entries, older than every record, end one after another above them.
    const queued = await invoke(session, 'enqueue_jobs', {
      requests: Array.from({ length: 40 }, (_, i) => jobRequest(`http://127.0.0.1:9/entry-${i}`, downloads, { title: `条目 ${i}` })) });
    assert.ok(queued.ok, JSON.stringify(queued));
    await waitFor('the first entries to end', async () => (await world.sql("SELECT count(*) FROM jobs WHERE status = 'failed'"))[0][0] >= 2);

    const chosen = [['r1', 'retry'], ['r3', 'removeWithFile'], ['r2', 'removeWithFile'], ['r5', 'retry'], ['r4', 'removeWithFile']];
    const expected = Object.fromEntries(ids.map((id) => [id, 'kept']));
    const tries = {};
    let turn = 0;
    let shots = 0;
    for (const [id, action] of chosen) {
      tries[id] = 0;
      while (tries[id] < 4) {
        tries[id] += 1;
        // The person finds the record (scrolling to it when it is out of sight), then aims and presses.
        await session.execute(`const row = document.querySelector('[data-job-id="${id}"]');
          const list = document.querySelector('[data-testid="history-list"]').getBoundingClientRect();
          const box = row?.getBoundingClientRect();
          if (!box || box.top < list.top || box.bottom > list.bottom) row?.scrollIntoView({ block: 'center' });
          return null;`);
        const spot = await spotOf(session, `[data-job-id="${id}"] button[data-action="${action}"]`);
        assert.ok(spot, `${id} is shown`);
        await session.execute(RECORD_CLICKS);
        await personClicks(session, spot, { aim: AIMS[turn % AIMS.length], hold: HOLDS[turn % HOLDS.length] });
        turn += 1;
        // The click acts, or is refused (known a task after it), or missed every record's button.
        const outcome = await waitFor(`${id} to be acted on, or the click refused`, async () => {
          if ((await stateOf(id, files[id])) !== 'kept') return 'acted';
          const [click] = await clicks(session);
          if (click && !(click.job && click.action)) return 'missed';
          return click?.refused ? 'refused' : null;
        }).catch(async (error) => assert.fail(`${error.message}: a click aimed at ${action} of ${id} did nothing: ${JSON.stringify(await clicks(session))}`));
        if (outcome === 'acted') {
          expected[id] = action === 'retry' ? (await stateOf(id, files[id])) : 'removed';
          break;
        }
        // A click on a record's button that did nothing says why, on that record and to a screen reader.
        const [click] = await clicks(session);
        if (outcome === 'refused') {
          assert.ok(await waitFor('the refusal to be told', async () => (await told(session)).spoken.includes(ROW_CHANGED)));
          if (shots++ === 0) await screenshots(session, 'person-clicks-history-refused');
        }
      }
      // No click acted on a record the person did not aim at.
      const now = await states(files);
      for (const other of ids.filter((other) => other !== id && expected[other] === 'kept')) assert.equal(now[other], 'kept', `${other} after the clicks on ${id}: ${JSON.stringify({ tries, now })}`);
      assert.notEqual(now[id], 'kept', `${id} not acted on in ${tries[id]} tries`);
    }
    t.diagnostic(`tries per record: ${JSON.stringify(tries)}`);
    assert.equal((await world.sql("SELECT count(*) FROM jobs WHERE url LIKE '%entry-%'"))[0][0], 40, 'no ended entry was removed');
    assert.ok((await world.sql("SELECT count(*) FROM jobs WHERE status = 'queued' AND url LIKE '%entry-%'"))[0][0] > 0,
      'older jobs were still ending throughout');
    for (const [id] of await world.sql("SELECT id FROM jobs WHERE status IN ('queued', 'starting', 'downloading')")) await invoke(session, 'cancel_job', { id });
  });

  for (const gap of [600, 1000]) {
    await t.test(`历史: two presses on 删文件 ${gap} ms apart: the pressed record and its file go, the next stays`, async () => {
      const files = await seed(['one', 'two', 'three'], 0);
      await stillFor(session, STILL_MS);
      const spot = await spotOf(session, '[data-job-id="one"] button[data-action="removeWithFile"]');
      await session.execute(RECORD_CLICKS);
      // When the pressed record's row left, and the next one slid up under the pointer.
      await session.execute(`window.__oneLeft = null;
        const watch = new MutationObserver(() => {
          if (document.querySelector('[data-job-id="one"]')) return;
          window.__oneLeft = performance.now();
          watch.disconnect();
        });
        watch.observe(document.querySelector('main'), { subtree: true, childList: true });
        return null;`);
      await personClicks(session, spot, { aim: 300, hold: 90, gaps: [gap] });
      await waitFor('the first record and its file to go', async () => (await stateOf('one', files.one)) === 'removed' && !existsSync(files.one));
      // A removal answered after the second press leaves that press on the disabled button: no click.
      const second = await waitFor('the second press', async () => (await clicks(session)).length === 2, { timeout: 3000 }).catch(() => false);
      if (!second) {
        await stillFor(session, STILL_MS);
        assert.deepEqual(await states({ two: files.two, three: files.three }), { two: 'kept', three: 'kept' }, JSON.stringify(await clicks(session)));
        t.diagnostic(`the removal was answered after the second press: ${JSON.stringify(await clicks(session))}`);
        return;
      }
      // Its refusal, if any, is known a task after it.
      await session.executeAsync('const done = arguments[0]; setTimeout(() => done(null), 0);');
      const [, again] = await clicks(session);
      const pressedAt = (await presses(session)).filter((p) => p.type === 'mousedown')[1].at;
      const slidUp = await session.execute('return window.__oneLeft');
      if (!again.refused) {
        // A loaded machine can stretch the gap between the presses: the second
        // then came a person's time after the next record slid up, a click of its own.
        assert.ok(again.job === 'two' && slidUp !== null && pressedAt - slidUp >= 1000,
          `the second press, ${Math.round(pressedAt - slidUp)} ms after the next record slid up, acted: ${JSON.stringify(await clicks(session))}`);
        t.diagnostic(`the second press came ${Math.round(pressedAt - slidUp)} ms after the next record slid up: a click of its own`);
        return;
      }
      // The second press landed on the record that slid up: it says the list
      // changed, on that record. Recorded as it was shown: the note stands
      // 2.5 s, which a loaded machine may have spent waiting for the list.
      // Once it is said, the press did nothing.
      const said = await waitFor('the refusal to be told', async () => {
        const now = await told(session);
        return now.spoken.includes(ROW_CHANGED) ? now : null;
      });
      await stillFor(session, STILL_MS);
      assert.deepEqual(await states({ two: files.two, three: files.three }), { two: 'kept', three: 'kept' }, JSON.stringify(await clicks(session)));
      assert.deepEqual(said.shown, [{ job: 'two', text: ROW_CHANGED }]);
      if (gap === 600) await screenshots(session, 'person-clicks-remove-file-twice');
    });
  }
});

// A TCP port that takes connections and answers nothing until `release()`: a release host that keeps the check waiting.
async function silentHost() {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `https://127.0.0.1:${server.address().port}`,
    release: () => sockets.forEach((socket) => socket.destroy()),
    stop: () => new Promise((resolve) => { sockets.forEach((socket) => socket.destroy()); server.close(resolve); }),
  };
}

test('new controls under the pointer, and the keyboard while an answer is awaited', { timeout: 300_000 }, async (t) => {
  const world = await World.create('person-clicks-new');
  const downloads = join(world.env.HOME, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  const media = await startMediaServer();
  const host = await silentHost();
  t.after(async () => {
    await media.stop();
    await host.stop();
    await world.cleanup();
  });
  const session = await world.session({ env: { VEXA_GITHUB_API_BASE: host.origin } });
  await waitFor('the environment report', () => session.execute("return !document.body.innerText.includes('检测中')"));
  await resizeWindow(session, { width: 940, height: 620 });

  const cases = [
    { name: '加入队列', link: media.url('/page.html'), count: 1, label: '加入队列' },
    { name: '批量加入队列', link: media.url('/feed.xml'), count: 3, label: '批量加入队列（3）' },
  ];
  for (const { name, link, count, label } of cases) {
    await t.test(`a double click on ${name} queues once, and the confirmation stays`, async () => {
      await openView(session, '新建下载');
      await session.execute(`const input = document.querySelector('#media-url');
        input.value = arguments[0]; input.dispatchEvent(new Event('input', { bubbles: true }));
        ${byTestId('probe-button')}.click();`, [link]);
      await waitFor('the probe to end', () => session.execute(`const b = ${byTestId('enqueue-button')}; return !!b && !b.disabled && b.textContent.trim() === arguments[0]`, [label]), { timeout: 60_000 });
      await session.execute(`${byTestId('enqueue-button')}.scrollIntoView({ block: 'center' })`);
      const before = (await allJobs(world)).length;
      await session.execute(RECORD_CLICKS);
      // Near its right end, where 继续添加 comes (批量加入队列 is the wider).
      const spot = await spotOf(session, '[data-testid="enqueue-button"]', 20);
      await personClicks(session, spot, { aim: 400, hold: 70, gaps: [180] });
      await waitFor('the jobs to be queued', () => session.execute(`return !!${byTestId('enqueue-success')} || !${byTestId('media-card')}`));
      // The second click reached 继续添加 as it took the button's place (or
      // the disabled 加入中…, which takes no click): it does nothing, and says so.
      const seen = await waitFor('both presses to be answered', async () => {
        const all = await clicks(session);
        return all.length >= 2 ? all : null;
      }, { timeout: 3000 }).catch(() => clicks(session));
      t.diagnostic(`clicks: ${JSON.stringify(seen)}`);
      assert.equal(seen[0].testid, 'enqueue-button');
      if (seen.length === 2) {
        assert.deepEqual([seen[1].testid, seen[1].refused], ['continue-adding', true]);
        const said = await waitFor('the refusal to be told', async () => {
          const now = await told(session);
          return now.spoken.includes(JUST_SHOWN) ? now : null;
        });
        assert.deepEqual(said.shown, [{ job: null, text: JUST_SHOWN }]);
      }
      if (count === 1) await screenshots(session, 'person-clicks-continue-adding-refused');
      assert.match(await session.execute(`return ${byTestId('enqueue-success')}?.innerText ?? ''`), new RegExp(`已加入队列 ${count} 个任务`));
      assert.equal((await allJobs(world)).length - before, count);
      // Once seen, 继续添加 clears the form.
      await waitFor('继续添加 to act', async () => {
        await personClicks(session, await spotOf(session, '[data-testid="continue-adding"]'), { aim: 200, hold: 60 });
        return waitFor('the form to clear', () => session.execute(`return !${byTestId('enqueue-success')}`), { timeout: 1500 }).catch(() => false);
      });
    });
  }

  await t.test('Enter on 立即检查更新: the focus stays on the button, also while the answer is awaited', async () => {
    await openView(session, '设置');
    await waitFor('the settings form', () => session.execute(`return !!${byTestId('engine-check')}`));
    // Every place the focus goes, sampled every few ms and at every focus change.
    await session.execute(`window.__places = [];
      const note = () => { const el = document.activeElement; window.__places.push(!el || el === document.body ? 'body' : el.dataset.testid ?? el.tagName); };
      window.__sampler = setInterval(note, 5);
      document.addEventListener('focusout', () => setTimeout(note, 0), true);
      document.addEventListener('focusin', note, true);
      ${byTestId('engine-check')}.scrollIntoView({ block: 'center' });
      ${byTestId('engine-check')}.focus({ focusVisible: true });
      return null;`);
    await session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: ENTER }, { type: 'keyUp', value: ENTER }] }] });
    await waitFor('the check to run', () => session.execute(`return ${byTestId('engine-check')}.textContent.includes('检查中')`));
    // The host keeps the check waiting for a while, then lets it fail.
    await waitFor('a second of waiting', () => session.execute('return window.__places.length >= 150'));
    assert.deepEqual(await session.execute(`const el = document.activeElement; return { at: el.dataset.testid ?? el.tagName, ring: el.matches(':focus-visible') }`),
      { at: 'engine-check', ring: true });
    host.release();
    await waitFor('the check to end', () => session.execute(`return !${byTestId('engine-check')}.textContent.includes('检查中')`), { timeout: 60_000 });
    await waitFor('a while after', () => session.execute('const n = window.__places.length; return n >= 250'));
    const places = await session.execute('clearInterval(window.__sampler); return window.__places;');
    assert.deepEqual([...new Set(places)], ['engine-check']);
  });
});
