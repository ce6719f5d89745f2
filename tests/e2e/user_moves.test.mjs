// What the person does makes no row new, in the real window: a click soon
// after opening a list from the sidebar, or after a long scroll, acts on the
// record under the pointer; the history's rows carry their own records
// whatever the filter; a key pressed twice queues once; a button that waits
// keeps the keyboard; a list's error stays in its list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { World, waitFor, waitForEqual, resizeWindow } from './lib/harness.mjs';
import { allJobs, completedRecords, invoke, jobExists, listWorld, openView } from './lib/jobs.mjs';
import { startMediaServer } from './lib/media_server.mjs';
import {
  afterFrames, byTestId, clicks, continueAdding, ENTER, keys, LIST, moveStep, PAGE_DOWN, pointer, presses, pressSteps, RECORD_CLICKS, rowsInView, screenshots, sidebarSpot, SPACE, spotOf, stillFor, told,
} from './lib/person.mjs';

// Longer than a person's time: a job's change that long ago makes no row new.
const STILL_MS = 1200;

// Once the list has stopped scrolling (PageDown scrolls smoothly, over several frames).
const scrollRests = (session) => waitFor('the scroll to end', () => session.executeAsync(`const [selector, done] = arguments;
  const list = document.querySelector(selector);
  const before = list.scrollTop;
  requestAnimationFrame(() => requestAnimationFrame(() => done(list.scrollTop === before)));`, [LIST]), { interval: 0 });

const exists = jobExists;

test('the job lists: what the person does makes no row new', { timeout: 420_000 }, async (t) => {
  const { world, session, seed } = await listWorld(t, 'user-moves');
  const completed = completedRecords;
  const shownRows = () => session.execute(`return document.querySelectorAll('[data-job-id]').length`);

  // A refused click leaves its trace: the test says which.
  const whyNotActed = async () => JSON.stringify({ clicks: await clicks(session), told: await told(session), presses: await presses(session) });
  // Whether the press on 删除记录 of `id` acted: the record goes, or the click is refused (known a task after it).
  const removedByPress = (id) => waitFor(`${id} to be removed, or the press refused`, async () => {
    if (!(await exists(world, id))) return 'acted';
    const click = (await clicks(session)).find((c) => c.job === id && c.action === 'remove');
    return click?.refused ? 'refused' : null;
  }).catch((error) => error.message);

  await t.test('a click soon after opening 历史 or 队列 from the sidebar acts', async () => {
    await seed(completed('s', 30));
    const cases = [['历史', 600], ['历史', 1000], ['历史', 1400], ['队列', 650], ['队列', 1000], ['队列', 1350]];
    let removed = 0;
    for (const [view, gap] of cases) {
      // Where the second row's 删除记录 stands once the view is open: found
      // beforehand, as a practised user knows it.
      await openView(session, view);
      await waitFor(`${view}'s rows`, async () => (await shownRows()) > 3);
      await afterFrames(session);
      const { id, spot } = await session.execute(`const rows = [...document.querySelectorAll('[data-job-id]')].sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
        const button = rows[1].querySelector('button[data-action="remove"]').getBoundingClientRect();
        return { id: rows[1].dataset.jobId, spot: { x: Math.round(button.left + button.width / 2), y: Math.round(button.top + button.height / 2) } };`);
      await openView(session, '新建下载');
      await waitFor('新建下载', () => session.execute(`return !!${byTestId('options-card')} && !document.querySelector('[data-job-id]')`));
      await session.execute(RECORD_CLICKS);
      // Press the link, move to the row over the rest of `gap`, rest 200 ms, press.
      const hold = 80;
      const link = await sidebarSpot(session, view);
      await pointer(session, [moveStep(link, 300), ...pressSteps(hold), moveStep(spot, gap - hold - 200), { type: 'pause', duration: 200 }, ...pressSteps(hold)]);
      assert.equal(await removedByPress(id), 'acted', `${view}: a press ${gap} ms after the sidebar's did nothing: ${await whyNotActed()}`);
      const downs = (await presses(session)).filter((p) => p.type === 'mousedown');
      t.diagnostic(`${view}: pressed ${Math.round(downs.at(-1).at - downs[0].at)} ms after the sidebar`);
      removed += 1;
      assert.equal((await allJobs(world)).length, 30 - removed, 'one record removed per click, no other');
    }
  });

  await t.test('a click soon after a long scroll or a resize acts on the row brought into view', async () => {
    await seed(completed('l', 60));
    await openView(session, '新建下载');
    await openView(session, '历史');
    await waitFor('the history', async () => (await shownRows()) > 3);
    // The scrollbar at the list's right edge, its thumb at the top.
    const dragTheScrollbar = async () => {
      const bar = await session.execute(`const list = document.querySelector(arguments[0]); list.scrollTop = 0;
        const box = list.getBoundingClientRect();
        const thumb = list.clientHeight * list.clientHeight / list.scrollHeight;
        return { x: Math.round(box.right - Math.max(3, (list.offsetWidth - list.clientWidth) / 2)), y: Math.round(box.top + thumb / 2),
          perPx: (list.scrollHeight - list.clientHeight) / (list.clientHeight - thumb) };`, [LIST]);
      const drag = Math.ceil(1100 / bar.perPx);
      await pointer(session, [moveStep(bar, 300), { type: 'pointerDown', button: 0 }, moveStep({ x: bar.x, y: bar.y + drag }, 400), { type: 'pointerUp', button: 0 }]);
    };
    // Four pages: over 1,000 px with the list's window of this window's height.
    const pageDownFourTimes = async () => {
      await session.execute(`const list = document.querySelector(arguments[0]); list.scrollTop = 0; list.focus(); return null;`, [LIST]);
      await keys(session, [PAGE_DOWN, PAGE_DOWN, PAGE_DOWN, PAGE_DOWN], { hold: 60, gap: 150 });
    };
    const cases = [
      { means: 'a drag of the scrollbar', scroll: dragTheScrollbar, after: 400 },
      { means: 'a drag of the scrollbar', scroll: dragTheScrollbar, after: 800 },
      { means: 'a drag of the scrollbar', scroll: dragTheScrollbar, after: 1200 },
      { means: 'PageDown four times', scroll: pageDownFourTimes, after: 400 },
      { means: 'PageDown four times', scroll: pageDownFourTimes, after: 800 },
      { means: 'PageDown four times', scroll: pageDownFourTimes, after: 1200 },
    ];
    for (const { means, scroll, after } of cases) {
      // The record the last case removed is a job's change the user did not
      // make: it must be older than a person's time, or its rows are new.
      await stillFor(session, STILL_MS);
      await session.execute(RECORD_CLICKS);
      await scroll();
      await scrollRests(session);
      const scrolled = await session.execute(`return document.querySelector(arguments[0]).scrollTop`, [LIST]);
      assert.ok(scrolled >= 1000, `${means} scrolled ${scrolled} px`);
      // The middle row in view, on its 删除记录.
      const rows = await rowsInView(session);
      const { id } = rows[Math.floor(rows.length / 2)];
      const spot = await spotOf(session, `[data-job-id="${id}"] button[data-action="remove"]`);
      await pointer(session, [moveStep(spot, Math.max(0, after - 250)), { type: 'pause', duration: 100 }, ...pressSteps(70)]);
      assert.equal(await removedByPress(id), 'acted', `${means}, then a press about ${after} ms later did nothing: ${await whyNotActed()}`);
      // The press, and the scroll's last input before it: the drag's release, or the last PageDown.
      const all = await presses(session);
      const press = all.filter((p) => p.type === 'mousedown').at(-1);
      const scrollEnd = all.filter((p) => p.at < press.at && (p.type === 'mouseup' || p.key === 'PageDown')).at(-1);
      t.diagnostic(`${means}: pressed ${Math.round(press.at - scrollEnd.at)} ms after the scroll's last input`);
    }
    // A narrower window, and a wider one: every row moves and changes its shape.
    for (const width of [960, 1100]) {
      await stillFor(session, STILL_MS);
      await resizeWindow(session, { width, height: 760 });
      await session.execute(RECORD_CLICKS);
      const rows = await rowsInView(session);
      const { id } = rows[Math.floor(rows.length / 2)];
      await pointer(session, [moveStep(await spotOf(session, `[data-job-id="${id}"] button[data-action="remove"]`), 250), ...pressSteps(70)]);
      assert.equal(await removedByPress(id), 'acted', `a window made ${width} px wide, then a press did nothing: ${await whyNotActed()}`);
    }
  });

  await t.test('history rows carry their records through a change of filter, and stay when a record above leaves', async () => {
    // Two chips of the same count, their records interleaved.
    await seed(Array.from({ length: 24 }, (_, i) => [`${i % 2 ? 'x' : 'c'}${i >> 1}`, i % 2 ? 'interrupted' : 'completed']));
    await openView(session, '新建下载');
    await openView(session, '历史');
    await waitFor('the history', async () => (await shownRows()) > 3);
    for (const chip of ['completed', 'interrupted']) {
      await pointer(session, [moveStep(await spotOf(session, `[data-chip="${chip}"]`), 250), ...pressSteps(70)]);
      await waitFor(`the chip ${chip}`, () => session.execute(`return document.querySelector('[data-chip="${chip}"]').getAttribute('aria-pressed') === 'true'`));
    }
    await session.execute(`document.querySelector(arguments[0]).scrollTop = 400; return null;`, [LIST]);
    await waitFor('the list scrolled', () => session.execute(`return document.querySelector(arguments[0]).scrollTop === 400`, [LIST]));
    await afterFrames(session);
    // Each row's box goes by the record it shows, and only 已中断 records are shown.
    const pairs = await session.execute(`return [...document.querySelectorAll('[data-key]')].map((box) => [box.dataset.key, box.querySelector('[data-job-id]')?.dataset.jobId])`);
    for (const [key, id] of pairs) {
      assert.equal(key, id, `a row's box goes by another record: ${JSON.stringify(pairs)}`);
      assert.match(id, /^x/);
    }
    const before = await rowsInView(session);
    // A record out of view above them leaves.
    const first = await session.execute(`return document.querySelector('[data-index="0"] [data-job-id]')?.dataset.jobId ?? null`);
    assert.ok(before.length >= 2 && first && !before.some(({ id }) => id === first), JSON.stringify({ before, first }));
    assert.ok((await invoke(session, 'remove_job', { id: first, deleteFile: false })).ok);
    await waitFor(`${first} to leave`, () => session.execute(`return !document.querySelector('[data-job-id="${first}"]') && document.querySelectorAll('[data-key]').length > 0`));
    await afterFrames(session);
    await waitForEqual('the records in view to stay', () => rowsInView(session), before);
  });

  await t.test('a list action\'s error shows in its own view only, and goes when the view is left', async () => {
    await seed([['gone', 'failed'], ['kept', 'completed']]);
    mkdirSync(join(world.dataDir, 'logs'), { recursive: true });
    writeFileSync(join(world.dataDir, 'logs', 'gone.log'), '=== attempt 1 ===\n');
    // With no file manager on this desktop, 查看日志 and 打开文件 fail.
    const cases = [
      { view: '队列', job: 'gone', action: 'log', box: 'queue-action-error' },
      { view: '历史', job: 'kept', action: 'reveal', box: 'history-action-error' },
    ];
    for (const { view, job, action, box } of cases) {
      await openView(session, view);
      await waitFor(`${view}'s rows`, () => session.execute(`return !!document.querySelector('[data-job-id="${job}"] button[data-action="${action}"]')`));
      // Pressed again, as a person would, should a click be refused.
      const errorShown = () => session.execute(`return ${byTestId(box)}?.innerText ?? null`);
      const message = await waitFor(`the error of ${action}`, async () => {
        await session.execute(RECORD_CLICKS);
        await pointer(session, [moveStep(await spotOf(session, `[data-job-id="${job}"] button[data-action="${action}"]`), 300), ...pressSteps(70)]);
        // The error, or the click refused (known a task after it): then it is pressed again.
        const outcome = await waitFor(`the error of ${action}, or the click refused`, async () => {
          const shown = await errorShown();
          if (shown) return { shown };
          const click = (await clicks(session)).find((c) => c.job === job && c.action === action);
          return click?.refused ? { shown: null } : null;
        });
        return outcome.shown;
      });
      assert.match(message, /无法打开文件管理器/);
      await pointer(session, [moveStep(await sidebarSpot(session, '新建下载'), 300), ...pressSteps(70)]);
      await waitFor('新建下载', () => session.execute(`return !!${byTestId('options-card')}`));
      assert.equal(await session.execute(`return document.querySelector('main').innerText.includes('无法打开文件管理器')`), false, `${view}'s error shows in 新建下载`);
      assert.equal(await session.execute(`return !!${byTestId('enqueue-error')}`), false);
      await pointer(session, [moveStep(await sidebarSpot(session, view), 300), ...pressSteps(70)]);
      await waitFor(`${view} again`, () => session.execute(`return !!document.querySelector('[data-job-id="${job}"]')`));
      assert.equal(await session.execute(`return !!${byTestId(box)}`), false, `${view}'s error outlived the view`);
    }
  });
});

test('the new-download form under keys: pressed twice, queued once; a waiting button keeps the keyboard', { timeout: 400_000 }, async (t) => {
  const world = await World.create('user-moves-keys');
  const downloads = join(world.env.HOME, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  const media = await startMediaServer();
  t.after(async () => {
    await media.stop();
    await world.cleanup();
  });
  const session = await world.session();
  await waitFor('the environment report', () => session.execute("return !document.body.innerText.includes('检测中')"));
  await resizeWindow(session, { width: 940, height: 620 });

  const probe = async (link, label) => {
    await openView(session, '新建下载');
    await session.execute(`const input = document.querySelector('#media-url');
      input.value = arguments[0]; input.dispatchEvent(new Event('input', { bubbles: true }));
      ${byTestId('probe-button')}.click();`, [link]);
    await waitFor('the probe to end', () => session.execute(`const b = ${byTestId('enqueue-button')}; return !!b && !b.disabled && b.textContent.trim() === arguments[0]`, [label]), { timeout: 60_000 });
  };

  await t.test('Enter on 解析: the keyboard stays on the button while the probe runs', async () => {
    await openView(session, '新建下载');
    await session.execute(`const input = document.querySelector('#media-url');
      input.value = arguments[0]; input.dispatchEvent(new Event('input', { bubbles: true }));
      window.__places = [];
      const note = () => { const el = document.activeElement; window.__places.push(!el || el === document.body ? 'body' : el.dataset.testid ?? el.id ?? el.tagName); };
      window.__sampler = setInterval(note, 5);
      document.addEventListener('focusout', () => setTimeout(note, 0), true);
      document.addEventListener('focusin', note, true);
      ${byTestId('probe-button')}.focus({ focusVisible: true });
      return null;`, [media.url('/page.html')]);
    await keys(session, [ENTER]);
    await waitFor('the probe to end', () => session.execute(`return !!${byTestId('media-card')} && !${byTestId('probe-button')}.textContent.includes('解析中')`), { timeout: 60_000 });
    await waitFor('a while after', () => session.execute('const n = window.__places.length; window.__after = window.__after ?? n; return n >= window.__after + 40'));
    const places = await session.execute('clearInterval(window.__sampler); return window.__places;');
    assert.ok(places.length > 40, 'the focus was sampled while the probe ran');
    assert.deepEqual([...new Set(places)], ['probe-button']);
    assert.deepEqual(await session.execute(`const el = document.activeElement; return { at: el.dataset.testid ?? el.tagName, ring: el.matches(':focus-visible') }`),
      { at: 'probe-button', ring: true });
  });

  const forms = [
    { name: '加入队列', link: media.url('/page.html'), count: 1, label: '加入队列' },
    { name: '批量加入队列', link: media.url('/feed.xml'), count: 3, label: '批量加入队列（3）' },
  ];
  const presses2 = [['Enter', ENTER], ['Space', SPACE]];
  let shot = false;
  for (const { name, link, count, label } of forms) {
    for (const [keyName, key] of presses2) {
      for (const gap of [100, 600]) {
        await t.test(`${keyName} twice on ${name}, ${gap} ms apart: queued once, the confirmation stays`, async () => {
          await probe(link, label);
          await session.execute(`${byTestId('enqueue-button')}.scrollIntoView({ block: 'center' }); ${byTestId('enqueue-button')}.focus({ focusVisible: true }); return null;`);
          const before = (await allJobs(world)).length;
          await session.execute(RECORD_CLICKS);
          // When 继续添加 came in the place of the pressed button.
          await session.execute(`window.__continueShown = null;
            const watch = new MutationObserver(() => {
              if (!document.querySelector('[data-testid="continue-adding"]')) return;
              window.__continueShown = performance.now();
              watch.disconnect();
            });
            watch.observe(document.querySelector('main'), { subtree: true, childList: true });
            return null;`);
          await keys(session, [key, key], { hold: 50, gap });
          await waitFor('the jobs to be queued', () => session.execute(`return !!${byTestId('enqueue-success')} || !${byTestId('media-card')}`));
          if (!(await session.execute(`return !!${byTestId('enqueue-success')}`))) {
            // A loaded machine can stretch the gap between the keys: the second then
            // came a person's time after 继续添加 appeared, a press of its own on it.
            const shown = await session.execute('return window.__continueShown');
            const down = (await presses(session)).filter((p) => p.type === 'keydown').at(-1);
            assert.ok(shown !== null && down.at - shown >= 1000,
              `the second key, ${Math.round(down.at - shown)} ms after 继续添加 appeared, reset the form: ${JSON.stringify(await clicks(session))}`);
            t.diagnostic(`the second key came ${Math.round(down.at - shown)} ms after 继续添加 appeared: a press of its own`);
            assert.equal((await allJobs(world)).length - before, count);
            return;
          }
          assert.match(await session.execute(`return ${byTestId('enqueue-success')}?.innerText ?? 'the form was reset'`), new RegExp(`已加入队列 ${count} 个任务`),
            JSON.stringify(await clicks(session)));
          t.diagnostic(`clicks: ${JSON.stringify(await clicks(session))}, told: ${JSON.stringify(await told(session))}`);
          if (!shot && (await told(session)).shown.length > 0) {
            shot = true;
            await screenshots(session, 'user-moves-continue-adding-key-refused');
          }
          // Once seen, 继续添加 takes the key and clears the form.
          await continueAdding(session, async () => {
            await session.execute(`${byTestId('continue-adding')}.focus({ focusVisible: true }); return null;`);
            await keys(session, [ENTER]);
          });
          // A second queueing of the keys would have been answered before the form was cleared.
          assert.equal((await allJobs(world)).length - before, count);
        });
      }
    }
  }
});
