// The new-download view in the real window: probe, choose, queue, with the
// real yt-dlp and ffmpeg against the local media site.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, World, waitFor, waitForEqual, resizeWindow } from './lib/harness.mjs';
import { allJobs, mediaFiles, openView, shownRow, streams, waitForStatus } from './lib/jobs.mjs';
import { startMediaServer } from './lib/media_server.mjs';
import { continueAdding } from './lib/person.mjs';

// Page helpers: everything goes through the page's own elements.
const byTestId = (id) => `document.querySelector('[data-testid="${id}"]')`;

async function click(session, testId) {
  await waitFor(`${testId} to be enabled`, () =>
    session.execute(`const el = ${byTestId(testId)}; return !!el && !el.disabled;`));
  await session.execute(`${byTestId(testId)}.click()`);
}

// A real pointer click, which counts as a user gesture (the clipboard needs one).
async function pointerClickOn(session, selector) {
  const found = await session.command('POST', '/element', { using: 'css selector', value: selector });
  const id = Object.values(found)[0];
  await session.command('POST', `/element/${id}/click`, {});
}

const pointerClick = (session, testId) => pointerClickOn(session, `[data-testid="${testId}"]`);

async function probe(session, link) {
  await session.execute(
    `const input = document.querySelector('#media-url');
     input.value = arguments[0];
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
    [link],
  );
  await click(session, 'probe-button');
  await waitFor('the probe to end', () =>
    session.execute(`const b = ${byTestId('probe-button')}; return b.textContent.trim() === '解析';`), { timeout: 60000 });
}

const text = (session, testId) => session.execute(`return ${byTestId(testId)}?.innerText ?? null`);

// Colour transitions (a card just chosen, a theme just switched) have ended.
const settled = (session) => waitFor('the colour transitions to end', () =>
  session.execute(`return document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running')`));

// Both themes of what the window shows now; `focus` names an element to bring into view first.
async function screenshot(session, name, focus = null) {
  if (focus) await session.execute(`${byTestId(focus)}.scrollIntoView({ block: 'center' })`);
  for (const theme of ['dark', 'light']) {
    await session.execute(`document.documentElement.classList.toggle('light', arguments[0] === 'light')`, [theme]);
    await settled(session);
    writeFileSync(join(ARTIFACTS, `new-download-${name}-${theme}.png`), await session.screenshot());
  }
  await session.execute(`document.documentElement.classList.remove('light')`);
}

// Queues what the view shows and waits for the success row; gives the jobs
// that the press created, oldest first.
async function enqueueFromView(session, world, count) {
  const before = new Set((await allJobs(world)).map((job) => job.id));
  await waitFor('the enqueue button to be enabled', () => session.execute(`return !${byTestId('enqueue-button')}.disabled`));
  await pointerClick(session, 'enqueue-button');
  await waitFor('the success row', async () =>
    (await text(session, 'enqueue-success'))?.includes(`已加入队列 ${count} 个任务，可在“队列”页查看进度`));
  const created = (await allJobs(world)).filter((job) => !before.has(job.id));
  assert.equal(created.length, count, `jobs created: ${JSON.stringify(created)}`);
  return created;
}

// Files that appeared in `dir` since `before` (a list of names).
const newFiles = (dir, before) => mediaFiles(dir).filter((name) => !before.includes(name));

const checked = (session, selector) => session.execute(`return document.querySelector(arguments[0])?.checked ?? null`, [selector]);

async function openAdvanced(session) {
  if (await session.execute(`return !${byTestId('advanced-panel')}`)) await pointerClick(session, 'advanced-toggle');
  await waitFor('the advanced panel', () => session.execute(`return !!${byTestId('advanced-panel')}`));
}

async function openWorld(name) {
  const world = await World.create(name);
  const downloads = join(world.env.HOME, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  const media = await startMediaServer();
  const session = await world.session();
  await waitFor('the environment report', () => session.execute("return !document.body.innerText.includes('检测中')"));
  await resizeWindow(session, { width: 940, height: 620 });
  return { world, media, session, downloads };
}

test('probing and queueing in the real window', { timeout: 420_000 }, async (t) => {
  const { world, media, session, downloads } = await openWorld('probe');
  t.after(async () => {
    await media.stop();
    await world.cleanup();
  });

  await t.test('the empty view', async () => {
    assert.match(await waitFor('the hint', () => text(session, 'new-hint')), /粘贴单视频或播放列表链接后点击“解析”/);
    await screenshot(session, 'empty');
  });

  await t.test('a page without media shows the error box', async () => {
    await probe(session, media.url('/nomedia.html'));
    await waitForEqual('the error', async () => [await text(session, 'error-message'), await text(session, 'error-code')],
      ['暂不支持这个链接，请确认站点是否被 yt-dlp 支持', 'unsupported_url']);
    const detail = await session.execute(`const d = ${byTestId('error-detail')}; d.open = true; return d.innerText;`);
    assert.match(detail, /查看详情/);
    assert.match(detail, /Unsupported URL/);
    assert.match(detail, /退出码：1/);
    await pointerClick(session, 'error-copy');
    await waitFor('the copied flag', async () => (await text(session, 'error-copy')) === '已复制');
    await waitForEqual('the hint to go', () => text(session, 'new-hint'), null);
    await screenshot(session, 'error');
  });

  await t.test('a JSON-LD page shows title, duration and thumbnail', async () => {
    await probe(session, `  ${media.url('/page.html')}  `);
    await waitForEqual('the title and the line below it', async () => [await text(session, 'media-title'),
      /Vexa Test Channel · Generic · 0:06/.test(await text(session, 'media-meta'))], ['Vexa Test Clip', true]);
    await waitFor('the thumbnail as a data URL', () =>
      session.execute(`const img = document.querySelector('[data-testid="media-card"] img');
                       return !!img && img.src.startsWith('data:image/jpeg;base64,') && img.complete;`));
    await screenshot(session, 'single');
  });

  await t.test('an RSS feed is a playlist with every entry chosen', async () => {
    await probe(session, media.url('/feed.xml'));
    await waitForEqual('the playlist', async () => [await text(session, 'entry-count'), await text(session, 'toggle-all')],
      ['已选 3 / 3 项，默认全选', '取消全选']);
    await screenshot(session, 'playlist');
  });

  await t.test('a JSON-LD page queued with a fixed preset completes, in the queue and then the history', async () => {
    const before = mediaFiles(downloads);
    await probe(session, media.url('/page.html'));
    await pointerClick(session, 'preset-mp4-720');
    await waitFor('the preset in the footer', async () => (await text(session, 'footer-label'))?.startsWith('当前预设：MP4 720p'));
    await waitForEqual('the folder', () => text(session, 'output-dir'), downloads);
    await screenshot(session, 'queue-single', 'options-card');
    const [job] = await enqueueFromView(session, world, 1);
    assert.equal(job.url, media.url('/page.html'));
    assert.equal(job.preset, 'mp4-720');

    // 继续添加 goes back to the top, ready to type the next link.
    await continueAdding(session, () => pointerClick(session, 'continue-adding'));
    const ready = await waitFor('the link field to have the focus', () => session.execute(
      `const scroller = document.querySelector('#media-url').closest('.overflow-y-auto');
       return document.activeElement?.id === 'media-url' && scroller.scrollTop === 0
         ? { focused: document.activeElement.id, top: scroller.scrollTop } : null;`));
    assert.deepEqual(ready, { focused: 'media-url', top: 0 });
    await screenshot(session, 'continue-adding');

    await openView(session, '队列');
    const queued = await waitFor('the job in the queue view', () => shownRow(session, job.id));
    assert.ok(['queued', 'starting', 'downloading', 'postprocessing', 'completed'].includes(queued.status), queued.status);
    const stored = await waitForStatus(world, job.id, 'completed');
    const shown = await waitFor('the completed row in the queue', async () => {
      const row = await shownRow(session, job.id);
      return row?.status === 'completed' ? row : null;
    });
    assert.equal(shown.badge, '已完成');
    await openView(session, '历史');
    assert.equal((await waitFor('the job in the history', () => shownRow(session, job.id))).badge, '已完成');

    assert.ok(existsSync(stored.outputPath), `no file at ${stored.outputPath}`);
    assert.deepEqual(newFiles(downloads, before), ['Vexa Test Clip [page].mp4']);
    assert.deepEqual((await streams(stored.outputPath)).types, ['audio', 'video']);
    await openView(session, '新建下载');
  });

  await t.test('two of three RSS entries give exactly two jobs, and both complete', async () => {
    const before = mediaFiles(downloads);
    await probe(session, media.url('/feed.xml'));
    await waitFor('all three entries chosen', async () => (await text(session, 'entry-count')) === '已选 3 / 3 项，默认全选');
    await pointerClickOn(session, '[data-testid="entry-row"]:nth-child(2) input');
    await waitFor('two entries chosen', async () => (await text(session, 'entry-count')) === '已选 2 / 3 项，默认全选');
    await waitForEqual('the form of two entries', async () => [await text(session, 'toggle-all'),
      / · 已选 2 项 · 并发 \d+$/.test(await text(session, 'footer-label')), (await text(session, 'enqueue-button')).trim()],
    ['全选', true, '批量加入队列（2）']);
    await screenshot(session, 'queue-playlist', 'entry-card');

    const jobs = await enqueueFromView(session, world, 2);
    // yt-dlp hands out the entries' links with the feed's ids attached after a "#".
    assert.deepEqual(jobs.map((job) => job.url.split('#')[0]), [media.url('/item1.mp4'), media.url('/item3.mp4')]);
    const stored = await Promise.all(jobs.map((job) => waitForStatus(world, job.id, 'completed')));
    assert.deepEqual(newFiles(downloads, before), stored.map((row) => row.outputPath.slice(downloads.length + 1)).sort());
    assert.equal(new Set(stored.map((row) => row.outputPath)).size, 2);
  });

  await t.test('a DASH manifest with chosen video and audio streams gives one file with both', async () => {
    const before = mediaFiles(downloads);
    await probe(session, media.url('/manifest.mpd'));
    await pointerClick(session, 'preset-custom');
    await waitFor('the custom panel', () => session.execute(`return !!${byTestId('custom-panel')}`));
    // Only video first, then the exact pair.
    await pointerClickOn(session, 'input[name="custom-audio-format"][value=""]');
    await waitFor('the no-audio warning', () => session.execute(`return !!${byTestId('no-audio-warning')}`));
    await pointerClickOn(session, 'input[name="custom-video-format"][value="video-240p"]');
    await pointerClickOn(session, 'input[name="custom-audio-format"][value="audio-96k"]');
    await waitForEqual('the chosen pair', async () => [await checked(session, 'input[name="custom-video-format"][value="video-240p"]'),
      await checked(session, 'input[name="custom-audio-format"][value="audio-96k"]')], [true, true]);
    await waitFor('the chosen pair in the footer', async () =>
      (await text(session, 'footer-label'))?.startsWith('当前预设：自定义 video-240p + audio-96k'));
    await waitForEqual('the no-audio warning to go', () => session.execute(`return !!${byTestId('no-audio-warning')}`), false);
    await screenshot(session, 'queue-streams', 'custom-panel');

    const [job] = await enqueueFromView(session, world, 1);
    assert.equal(job.preset, 'custom:video-240p+audio-96k');
    const stored = await waitForStatus(world, job.id, 'completed');
    assert.deepEqual(newFiles(downloads, before), [stored.outputPath.slice(downloads.length + 1)]);
    assert.deepEqual((await streams(stored.outputPath)).types, ['audio', 'video']);
  });

  await t.test('two of three chapters give two files, each as long as its chapter', async () => {
    const before = mediaFiles(downloads);
    await probe(session, media.url('/page.html'));
    await pointerClick(session, 'preset-best');
    await openAdvanced(session);
    await waitFor('three chapters', () => session.execute(`return document.querySelectorAll('[data-testid="chapter-row"]').length === 3`));
    await pointerClickOn(session, '[data-testid="chapter-row"]:nth-child(3) input');
    await pointerClickOn(session, '[data-testid="chapter-row"]:nth-child(1) input');
    const sections = '*00:00:00-00:00:02,*00:00:04-00:00:06';
    await waitFor('the sections built from the chapters', async () =>
      (await session.execute(`return ${byTestId('sections-field')}.value`)) === sections);
    await screenshot(session, 'queue-chapters', 'chapter-picker');

    const [job] = await enqueueFromView(session, world, 1);
    assert.equal(job.options.sections, sections);
    const stored = await waitForStatus(world, job.id, 'completed');
    const files = newFiles(downloads, before);
    assert.ok(files.includes(stored.outputPath.slice(downloads.length + 1)), `${stored.outputPath} is not among ${files}`);
    // Each file is named for its range: "... [0.0-2.0].mp4".
    const ranges = files.map((name) => /\[(\d+)(?:\.\d+)?-(\d+)(?:\.\d+)?\]\.mp4$/.exec(name)?.slice(1).map(Number));
    assert.deepEqual(ranges, [[0, 2], [4, 6]], `files: ${files}`);
    // Cuts land on key frames, one a second in the test clip.
    for (const [at, name] of files.entries()) {
      const { types, duration } = await streams(join(downloads, name));
      assert.deepEqual(types, ['audio', 'video']);
      const chapter = ranges[at][1] - ranges[at][0];
      assert.ok(Math.abs(duration - chapter) <= 0.5, `${name} lasts ${duration} s, not about ${chapter} s`);
    }
  });

  await t.test('two chapters of a video with a 60-character title give two files', async () => {
    const title = 'A sixty character title that keeps going and going .. on end';
    assert.equal(title.length, 60);
    const before = mediaFiles(downloads);
    await probe(session, media.url(`/titled/clip/${encodeURIComponent(title)}/long.html`));
    await session.execute(`${byTestId('preset-best')}.scrollIntoView({ block: 'center' })`);
    await pointerClick(session, 'preset-best');
    await openAdvanced(session);
    await waitFor('three chapters', () => session.execute(`return document.querySelectorAll('[data-testid="chapter-row"]').length === 3`));
    await pointerClickOn(session, '[data-testid="chapter-row"]:nth-child(1) input');
    await pointerClickOn(session, '[data-testid="chapter-row"]:nth-child(2) input');
    const sections = '*00:00:00-00:00:02,*00:00:02-00:00:04';
    await waitFor('the sections built from the chapters', async () =>
      (await session.execute(`return ${byTestId('sections-field')}.value`)) === sections);
    const [job] = await enqueueFromView(session, world, 1);
    await waitForStatus(world, job.id, 'completed');
    const files = newFiles(downloads, before);
    assert.equal(files.length, 2, `files: ${files}`);
    for (const name of files) {
      assert.ok(name.startsWith(`${title} [long] [`), name);
      assert.deepEqual((await streams(join(downloads, name))).types, ['audio', 'video']);
    }
  });
});
