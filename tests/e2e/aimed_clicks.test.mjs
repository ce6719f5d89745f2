// A calm person's clicks where the program put something of its own beside
// the rows, in the real window: a failed action's error, a row's details the
// user opened, an answer that comes after the user left its list; and the
// new-download form's: Space twice on 继续添加, several links pasted at
// once, a save in 设置 that ends after the user left it on a slow share.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { World, waitFor, waitForEqual, resizeWindow } from './lib/harness.mjs';
import { allJobs, completedRecords, ENGINES, invoke, jobExists, listWorld, mediaFiles, openView, seedRecords, waitForStatus } from './lib/jobs.mjs';
import { startMediaServer } from './lib/media_server.mjs';
import {
  afterFrames, byTestId, clicks, keys, moveStep, pointer, presses, pressSteps, RECORD_CLICKS, ROW_CHANGED, rowsInView, sidebarSpot, SPACE, spotOf, stillFor, told,
} from './lib/person.mjs';
import { mountStallingFs } from './lib/stalling_mount.mjs';

// Longer than a person's time: a job's change that long ago makes no row new.
const STILL_MS = 1200;
const CONTROL = '\uE009';

const exists = jobExists;
const completed = completedRecords;
const button = (id, action) => `[data-job-id="${id}"] button[data-action="${action}"]`;
// What the page saw and did: for the message of a failed assertion.
const trace = async (session) => JSON.stringify({ clicks: await clicks(session), told: await told(session), presses: await presses(session) });

test('the job lists: what the program shows beside the rows moves none of them', { timeout: 480_000 }, async (t) => {
  const { world, session, downloads, seed } = await listWorld(t, 'aimed-clicks');
  const openList = async (view) => {
    await openView(session, '新建下载');
    await openView(session, view);
    await waitFor(`${view}'s rows`, () => session.execute(`return document.querySelectorAll('[data-job-id]').length > 3`));
    await stillFor(session, STILL_MS);
  };

  await t.test('after a failed 打开文件, a calm click on the same row acts on that record alone', async () => {
    // With no file manager on this desktop, showing a file fails.
    const cases = [
      { view: '历史', act: 'remove' },
      { view: '历史', act: 'removeWithFile' },
      { view: '队列', act: 'remove' },
      // Pressed twice, half a second apart: the record that slides up under the pointer is not removed.
      { view: '历史', act: 'remove', again: [500] },
      { view: '历史', act: 'removeWithFile', again: [500] },
    ];
    for (const { view, act, again = [] } of cases) {
      await seed(completed('r', 14));
      await openList(view);
      const rows = await rowsInView(session);
      const { id } = rows[Math.floor(rows.length / 2)];
      // Where the person aims: the row as it stands before the error comes.
      const aimed = await spotOf(session, button(id, act));
      await session.execute(RECORD_CLICKS);
      // When the aimed record's row left, and the next one slid up.
      await session.execute(`const [id] = arguments; window.__aimedLeft = null;
        const watch = new MutationObserver(() => {
          if (document.querySelector('[data-job-id="' + id + '"]')) return;
          window.__aimedLeft = performance.now();
          watch.disconnect();
        });
        watch.observe(document.querySelector('main'), { subtree: true, childList: true });
        return null;`, [id]);
      await pointer(session, [moveStep(await spotOf(session, button(id, 'reveal')), 300), ...pressSteps(70)]);
      const box = view === '历史' ? 'history-action-error' : 'queue-action-error';
      assert.match(await waitFor('the error of 打开文件', () => session.execute(`return ${byTestId(box)}?.innerText ?? null`)), /无法打开文件管理器/);
      // On to the same row's other button, as a person reads the error and moves on.
      await pointer(session, [moveStep(aimed, 400), { type: 'pause', duration: 150 },
        ...pressSteps(70), ...again.flatMap((gap) => [{ type: 'pause', duration: gap - 70 }, ...pressSteps(70)])]);
      const outcome = await waitFor(`${id} to be removed, or the press refused on it`, async () => {
        if (!(await exists(world, id))) return 'acted';
        return (await told(session)).shown.some((s) => s.text === ROW_CHANGED && s.job === id) ? 'refused' : null;
      }).catch(async (error) => assert.fail(`${view}: a calm press on ${act} did nothing and said nothing (${error.message}): ${await trace(session)}`));
      const acted = outcome === 'acted';
      // Once a second press, if any, has had its answer: no other record, and no other file, is gone.
      await stillFor(session, STILL_MS);
      // A press let through on another record came a person's time after that
      // record slid up: a loaded machine stretched the gap between the presses,
      // and the second was a click of its own. Its record may go.
      const aimedLeft = await session.execute('return window.__aimedLeft');
      const downs = (await presses(session)).filter((p) => p.type === 'mousedown');
      const own = (await clicks(session)).filter((c) => c.job && c.job !== id && !c.refused);
      for (const click of own) {
        const down = downs.filter((p) => p.at <= click.at).at(-1);
        assert.ok(aimedLeft !== null && down.at - aimedLeft >= 1000, `${view}: a press ${Math.round(down.at - aimedLeft)} ms after ${id} left acted on ${click.job}: ${await trace(session)}`);
        t.diagnostic(`${view}: the second press came ${Math.round(down.at - aimedLeft)} ms after ${id} left: a click of its own on ${click.job}`);
      }
      const left = (await allJobs(world)).map((job) => job.id);
      const others = completed('r', 14).map(([other]) => other).filter((other) => other !== id && !own.some((c) => c.job === other));
      assert.deepEqual(left.filter((other) => other !== id), others, `${view}: another record was removed: ${await trace(session)}`);
      assert.ok(others.every((other) => existsSync(join(downloads, `${other}.mp4`))), `${view}: another record's file was deleted`);
      t.diagnostic(`${view} ${act}${again.length ? ' twice' : ''}: ${acted ? 'acted' : 'refused'} on ${id}`);
    }
  });

  await t.test('查看详情 opened or closed, then a calm click on 查看日志 of that row or the row below acts', async () => {
    const error = { code: 'download_failed', message: '下载失败', detail: 'ERROR: no such video\nHTTP Error 404: Not Found\n'.repeat(3) };
    const failed = Array.from({ length: 8 }, (_, i) => [`f${i}`, 'failed', error]);
    const cases = [
      { toggle: 'open', click: 'same' },
      { toggle: 'close', click: 'same' },
      { toggle: 'open', click: 'below' },
      { toggle: 'close', click: 'below' },
    ];
    // Two of these rows, each with its error box, stand wholly in the list of a window this tall.
    await resizeWindow(session, { width: 1100, height: 900 });
    for (const { toggle, click } of cases) {
      await seed(failed);
      await openList('队列');
      const rows = await rowsInView(session);
      const { id } = rows[0];
      const target = click === 'same' ? id : rows[1].id;
      const summary = `[data-job-id="${id}"] [data-testid="error-detail"] summary`;
      if (toggle === 'close') {
        await session.execute(`document.querySelector(arguments[0]).parentElement.open = true; return null;`, [summary]);
        await stillFor(session, STILL_MS);
      }
      await session.execute(RECORD_CLICKS);
      // The toggle, then the press 0.55–0.8 s later; a close after reading the detail a while.
      await pointer(session, [moveStep(await spotOf(session, summary), 300), ...pressSteps(70),
        { type: 'pause', duration: toggle === 'close' ? 1500 : 0 }]);
      const open = await session.execute(`return document.querySelector(arguments[0]).parentElement.open`, [summary]);
      assert.equal(open, toggle === 'open');
      await afterFrames(session);
      await pointer(session, [moveStep(await spotOf(session, button(target, 'log')), 400), { type: 'pause', duration: 80 }, ...pressSteps(70)]);
      const log = await waitFor('the click on 查看日志', async () => (await clicks(session)).find((c) => c.action === 'log'));
      await waitFor('its refusal, if any, to be known', () => session.execute('return new Promise((done) => setTimeout(() => done(true), 0))'));
      const seen = (await clicks(session)).find((c) => c.action === 'log');
      assert.equal(log.job, target);
      assert.equal(seen.refused, false, `${toggle} 查看详情, then 查看日志 of the ${click} row was refused: ${await trace(session)}`);
      assert.deepEqual((await told(session)).shown, []);
    }
    await resizeWindow(session, { width: 1100, height: 760 });
  });

  await t.test('a 队列 action\'s error that comes after the user opened 历史 shows in neither', async () => {
    const share = await mountStallingFs(join(world.root, 'slow'));
    t.after(() => share.unmount());
    const dir = join(share.path, 'clips');
    mkdirSync(dir);
    await seedRecords(world, session, dir, completed('s', 6));
    await openList('队列');
    const { id } = (await rowsInView(session))[0];
    const file = join(dir, `${id}.mp4`);
    // The share stops answering: showing its file waits, then fails.
    share.hang();
    await pointer(session, [moveStep(await spotOf(session, button(id, 'reveal')), 300), ...pressSteps(70),
      moveStep(await sidebarSpot(session, '历史'), 250), ...pressSteps(70)]);
    await waitFor('历史', () => session.execute(`return !!${byTestId('history-list')}`));
    // The same question, asked after the page's, is answered after it.
    const answer = await invoke(session, 'reveal_path', { path: file });
    assert.equal(answer.ok, false);
    await afterFrames(session);
    const main = () => session.execute(`return document.querySelector('main').innerText`);
    assert.equal(await session.execute(`return !!${byTestId('history-action-error')}`), false, `the queue's error shows in 历史: ${await main()}`);
    assert.doesNotMatch(await main(), /无法打开|无响应|reveal_failed/);
    share.answer();
    await openView(session, '队列');
    await waitFor('队列', () => session.execute(`return !!document.querySelector('[data-job-id="${id}"]')`));
    assert.equal(await session.execute(`return !!${byTestId('queue-action-error')}`), false, 'an error of an earlier showing of 队列');
  });
});

// Puts `text` on the desktop's clipboard, as another program does, offered as
// `target` (xclip offers one; UTF8_STRING by default); returns the function that lets it go.
function clipboardHolding(world, text, target = null) {
  const holder = spawn('xclip', ['-quiet', '-selection', 'clipboard', ...(target ? ['-t', target] : [])],
    { env: world.env, stdio: ['pipe', 'ignore', 'ignore'] });
  holder.stdin.end(text);
  return () => holder.kill();
}

for (const engine of ENGINES) {
  test(`the new-download form, ${engine.name}: a key acts once, several links are refused, the saved folder shows`, { timeout: 420_000 }, async (t) => {
    if (!existsSync(engine.path)) {
      t.skip(`${engine.path} is not on this machine`);
      return;
    }
    const world = await World.create('aimed-form');
    const media = await startMediaServer();
    t.after(async () => {
      await media.stop();
      await world.cleanup();
    });
    mkdirSync(join(world.env.HOME, 'Downloads'), { recursive: true });
    const session = await world.session({ env: { VEXA_YTDLP: engine.path } });
    await resizeWindow(session, { width: 1100, height: 760 });
    await waitFor('the environment report', () => session.execute("return !document.body.innerText.includes('检测中')"));
    const field = () => session.execute(`return document.querySelector('#media-url').value`);
    const probe = async (link) => {
      await session.execute(`const input = document.querySelector('#media-url');
        input.value = arguments[0]; input.dispatchEvent(new Event('input', { bubbles: true }));
        ${byTestId('probe-button')}.click();`, [link]);
      await waitFor('the probe to end', () => session.execute(`const b = ${byTestId('enqueue-button')}; return !!b && !b.disabled`), { timeout: 60_000 });
    };

    for (const gap of [150, 500]) {
      await t.test(`Space twice on 继续添加, ${gap} ms apart: the link field stays empty`, async () => {
        await openView(session, '新建下载');
        await probe(media.url('/clip.mp4'));
        await session.execute(`${byTestId('enqueue-button')}.click(); return null;`);
        await waitFor('继续添加', () => session.execute(`return !!${byTestId('continue-adding')}`));
        // Seen a while, as a person sees it before pressing it.
        await stillFor(session, STILL_MS);
        await session.execute(`${byTestId('continue-adding')}.focus({ focusVisible: true }); return null;`);
        await keys(session, [SPACE, SPACE], { hold: 50, gap });
        await waitFor('the form to clear', () => session.execute(`return !${byTestId('enqueue-success')}`));
        await afterFrames(session);
        assert.equal(await field(), '', `the second Space went into the link field: ${JSON.stringify(await field())}`);
        await waitForEqual('the focus on the link field', () => session.execute('return document.activeElement.id'), 'media-url');
      });
    }

    // The form's choices: the preset cards and every box, in order.
    const choices = () => session.execute(`return JSON.stringify([...document.querySelectorAll('[role="radio"], input[type="checkbox"]')]
      .map((el) => el.getAttribute('aria-checked') ?? el.checked))`);
    for (const gap of [120, 300]) {
      await t.test(`a double click on 继续添加, ${gap} ms apart: the form clears once and nothing under the pointer is chosen`, async () => {
        await openView(session, '新建下载');
        await probe(media.url('/clip.mp4'));
        await session.execute(`${byTestId('enqueue-button')}.click(); return null;`);
        await waitFor('继续添加', () => session.execute(`return !!${byTestId('continue-adding')}`));
        await stillFor(session, STILL_MS);
        const before = await choices();
        await session.execute(RECORD_CLICKS);
        await pointer(session, [moveStep(await spotOf(session, '[data-testid="continue-adding"]'), 300), ...pressSteps(60),
          { type: 'pause', duration: gap - 60 }, ...pressSteps(60)]);
        await waitFor('the form to clear', () => session.execute(`return !${byTestId('enqueue-success')}`));
        await afterFrames(session);
        // A click that reached no button acts on nothing (a loaded machine may
        // stretch the two presses into two single clicks, the second on the cleared form).
        const acted = (await clicks(session)).filter((c) => !c.refused && (c.testid || c.action || c.job));
        assert.equal(acted.length, 1, `more than 继续添加 acted: ${await trace(session)}`);
        assert.equal(await choices(), before, 'a choice of the form changed');
      });
    }

    await t.test('three links pasted on separate lines: the page says it takes one, and probes nothing', async () => {
      await openView(session, '新建下载');
      await waitFor('the link field', () => session.execute(`return !!document.querySelector('#media-url')`));
      const links = [media.url('/clip.mp4?a'), media.url('/clip.mp4?b'), media.url('/page.html')];
      const text = `${links.join('\n')}\n`;
      const held = [clipboardHolding(world, text)];
      t.after(() => held.forEach((release) => release()));
      await pointer(session, [moveStep(await spotOf(session, '#media-url'), 250), ...pressSteps(60)]);
      await session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [
        { type: 'keyDown', value: CONTROL }, { type: 'keyDown', value: 'v' }, { type: 'pause', duration: 60 },
        { type: 'keyUp', value: 'v' }, { type: 'keyUp', value: CONTROL }] }] });
      await session.command('DELETE', '/actions');
      const message = () => session.execute(`return ${byTestId('link-message')}?.innerText ?? null`);
      assert.match(await waitFor('the message', message), /一次只能解析一个链接.*3 个链接/);
      assert.equal(await field(), '');
      // The paste button says the same, with the text offered as text/plain this time
      // (paste.test.mjs tries each form alone).
      held.push(clipboardHolding(world, text, 'text/plain;charset=utf-8'));
      for (const typed of ['h', '']) {
        await session.execute(`const input = document.querySelector('#media-url');
          input.value = arguments[0]; input.dispatchEvent(new Event('input')); return null;`, [typed]);
      }
      await waitFor('the message to go with the edit', async () => (await message()) === null);
      await pointer(session, [moveStep(await spotOf(session, '[data-testid="paste-link"]'), 250), ...pressSteps(60)]);
      assert.match(await waitFor('the message again', message), /3 个链接/);
      assert.equal(await field(), '');
      // Nothing was probed: no result, no error, no probe running.
      assert.deepEqual(await session.execute(`return [!!${byTestId('media-card')}, !!${byTestId('probe-error')}, !!${byTestId('probe-spinner')}]`), [false, false, false]);
    });

    await t.test('a save in 设置 that ends after the user opened 新建下载: the form shows the saved folder, and a clip lands there', async () => {
      const share = await mountStallingFs(join(world.root, 'slow'));
      t.after(() => share.unmount());
      const folder = join(share.path, 'videos');
      mkdirSync(folder);
      // Every call on the share is answered, late.
      share.hang('slow:400-700');
      await openView(session, '设置');
      await waitFor('设置', () => session.execute(`return !!${byTestId('settings-save')}`));
      await session.execute(`const input = document.querySelector('#settings-download-dir');
        input.value = arguments[0]; input.dispatchEvent(new Event('input', { bubbles: true })); return null;`, [folder]);
      await pointer(session, [moveStep(await spotOf(session, '[data-testid="settings-save"]'), 250), ...pressSteps(70),
        moveStep(await sidebarSpot(session, '新建下载'), 400), ...pressSteps(70)]);
      await waitFor('新建下载', () => session.execute(`return !!${byTestId('output-dir')}`));
      await waitFor('the save to end', async () => (await invoke(session, 'get_settings')).value?.downloadDir === folder, { timeout: 30_000 });
      await waitForEqual('the form to show the saved folder', () => session.execute(`return ${byTestId('output-dir')}.innerText`), folder);
      // The download itself is no matter of the form's: on a share this slow each of
      // yt-dlp's writes waits, and downloads on slow shares are tested with the queue.
      share.answer();
      const before = (await allJobs(world)).length;
      await probe(media.url('/clip.mp4'));
      await session.execute(`${byTestId('enqueue-button')}.click(); return null;`);
      await waitFor('the job', async () => (await allJobs(world)).length === before + 1);
      const job = (await allJobs(world)).at(-1);
      await waitForStatus(world, job.id, 'completed');
      assert.equal(mediaFiles(folder).length, 1, `the clip is not in the saved folder: ${readdirSync(folder)}`);
    });
  });
}
