// The new-download view in the real window: probe, choose, queue, with the
// real yt-dlp and ffmpeg against the local media site.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { ARTIFACTS, World, waitFor } from './lib/harness.mjs';
import { startMediaServer } from './lib/media_server.mjs';

const run = promisify(execFile);

// Page helpers: everything goes through the page's own elements.
const byTestId = (id) => `document.querySelector('[data-testid="${id}"]')`;

async function click(session, testId) {
  await waitFor(`${testId} to be enabled`, () =>
    session.execute(`const el = ${byTestId(testId)}; return !!el && !el.disabled;`));
  await session.execute(`${byTestId(testId)}.click()`);
}

// A real pointer click, which counts as a user gesture (the clipboard needs one).
async function pointerClick(session, testId) {
  const found = await session.command('POST', '/element', { using: 'css selector', value: `[data-testid="${testId}"]` });
  const id = Object.values(found)[0];
  await session.command('POST', `/element/${id}/click`, {});
}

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

async function screenshot(session, name) {
  for (const theme of ['dark', 'light']) {
    await session.execute(`document.documentElement.classList.toggle('light', arguments[0] === 'light')`, [theme]);
    writeFileSync(join(ARTIFACTS, `new-download-${name}-${theme}.png`), await session.screenshot());
  }
  await session.execute(`document.documentElement.classList.remove('light')`);
}

async function openWorld(name) {
  const world = await World.create(name);
  const downloads = join(world.env.HOME, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  const media = await startMediaServer();
  const session = await world.session();
  await waitFor('the environment report', () => session.execute("return !document.body.innerText.includes('检测中')"));
  await session.setWindowRect({ width: 940, height: 620 });
  await waitFor('the window to shrink', async () => (await session.windowRect()).width === 940);
  return { world, media, session, downloads };
}

test('probing in the real window: single video, playlist, error', { timeout: 180_000 }, async (t) => {
  const { world, media, session } = await openWorld('probe');
  t.after(async () => {
    await media.stop();
    await world.cleanup();
  });

  await t.test('the empty view', async () => {
    assert.match(await text(session, 'new-hint'), /粘贴单视频或播放列表链接后点击“解析”/);
    await screenshot(session, 'empty');
  });

  await t.test('a page without media shows the error box', async () => {
    await probe(session, media.url('/nomedia.html'));
    assert.equal(await text(session, 'error-message'), '暂不支持这个链接，请确认站点是否被 yt-dlp 支持');
    assert.equal(await text(session, 'error-code'), 'unsupported_url');
    const detail = await session.execute(`const d = ${byTestId('error-detail')}; d.open = true; return d.innerText;`);
    assert.match(detail, /查看详情/);
    assert.match(detail, /Unsupported URL/);
    assert.match(detail, /退出码：1/);
    await pointerClick(session, 'error-copy');
    await waitFor('the copied flag', async () => (await text(session, 'error-copy')) === '已复制');
    assert.equal(await text(session, 'new-hint'), null);
    await screenshot(session, 'error');
  });

  await t.test('a JSON-LD page shows title, duration and thumbnail', async () => {
    await probe(session, `  ${media.url('/page.html')}  `);
    assert.equal(await text(session, 'media-title'), 'Vexa Test Clip');
    assert.match(await text(session, 'media-meta'), /Vexa Test Channel · Generic · 0:06/);
    await waitFor('the thumbnail as a data URL', () =>
      session.execute(`const img = document.querySelector('[data-testid="media-card"] img');
                       return !!img && img.src.startsWith('data:image/jpeg;base64,') && img.complete;`));
    await screenshot(session, 'single');
  });

  await t.test('an RSS feed is a playlist with every entry chosen', async () => {
    await probe(session, media.url('/feed.xml'));
    assert.equal(await text(session, 'entry-count'), '已选 3 / 3 项，默认全选');
    assert.equal(await text(session, 'toggle-all'), '取消全选');
    await screenshot(session, 'playlist');
  });
});
