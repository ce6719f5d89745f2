// Every text readable and the keyboard never lost, in both themes: the real
// window with jobs in every state and a probe result, its texts' contrast
// computed from what the page paints, the focus ring of every control, and
// where the focus goes after the actions that replace what had it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { join } from 'node:path';
import { localCertificate, startUpdateService } from './lib/update_service.mjs';
import { ARTIFACTS, World, waitFor, waitForEqual, resizeWindow } from './lib/harness.mjs';
import { MEASURE_FOCUS, MEASURE_TEXTS, failing } from './lib/contrast.mjs';
import { openView } from './lib/jobs.mjs';
import { startMediaServer } from './lib/media_server.mjs';
import { continueAdding } from './lib/person.mjs';

const byTestId = (id) => `document.querySelector('[data-testid="${id}"]')`;
const VIEWS = [['new', '新建下载'], ['queue', '队列'], ['history', '历史'], ['settings', '设置']];
const THEMES = ['dark', 'light'];
const TAB = '\uE004';
const ENTER = '\uE007';
const SHIFT = '\uE008';

async function pressInPage(session, ...keys) {
  const actions = keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

// Shift+Tab: the focus goes back.
async function pressBack(session) {
  const actions = [{ type: 'keyDown', value: SHIFT }, { type: 'keyDown', value: TAB }, { type: 'keyUp', value: TAB }, { type: 'keyUp', value: SHIFT }];
  await session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

// Moves the pointer onto the middle of the element that `selector` finds,
// scrolled into view; false when something else is on top of it there.
async function pointAt(session, selector) {
  const spot = await session.execute(`const el = document.querySelector(arguments[0]);
    el.scrollIntoView({ block: 'center' });
    const box = el.getBoundingClientRect();
    const x = Math.round(box.left + box.width / 2), y = Math.round(box.top + box.height / 2);
    return x >= 0 && y >= 0 && x < innerWidth && y < innerHeight && el.contains(document.elementFromPoint(x, y)) ? { x, y } : null;`, [selector]);
  if (!spot) return false;
  await session.command('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: spot.x, y: spot.y }] }] });
  return true;
}

async function pointerClick(session, selector) {
  const found = await session.command('POST', '/element', { using: 'css selector', value: selector });
  await session.command('POST', `/element/${Object.values(found)[0]}/click`, {});
}

// Colour transitions (a theme just switched) have ended.
const settled = (session) => waitFor('the colour transitions to end', () =>
  session.execute(`return document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running')`));

async function useTheme(session, theme) {
  await session.execute(`document.documentElement.classList.toggle('light', arguments[0] === 'light')`, [theme]);
  await settled(session);
}

const focused = (session) => session.execute(`const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  return el.dataset.testid || el.id || el.getAttribute('aria-label') || el.textContent.trim().slice(0, 20);`);

// Seeds one job of each finished state and two running ones; the page reads
// them at its next load.
async function seedJobs(world, media) {
  const now = Date.now();
  const job = (id, status, fields = {}, offset = 0) => world.sql(
    `INSERT INTO jobs (id, url, title, uploader, thumbnail, duration, preset, output_dir, status, stage, progress_json,
       output_path, error_code, error_message, error_detail, created_at, started_at, finished_at)
     VALUES (?, ?, ?, ?, ?, ?, ?, '/tmp/vexa-downloads', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    [id, `${media.base}/${id}`, fields.title ?? `任务 ${id}`, fields.uploader ?? '测试频道', fields.thumbnail ?? null,
      fields.duration ?? 65, fields.preset ?? 'best', status, fields.stage ?? null, fields.progress ?? '{}',
      fields.outputPath ?? null, fields.error?.[0] ?? null, fields.error?.[1] ?? null, fields.error?.[2] ?? null,
      now - 60_000 + offset, now - 50_000 + offset, ['completed', 'failed', 'cancelled', 'interrupted'].includes(status) ? now - 1000 + offset : null]);
  await job('done', 'completed', { stage: '已完成', outputPath: '/tmp/vexa-downloads/done.mp4', thumbnail: media.url('/thumb.jpg'),
    progress: JSON.stringify({ percent: 100, downloadedBytes: 1048576, totalBytes: 1048576 }) }, 1);
  await job('broken', 'failed', { stage: '失败', preset: 'custom:137+140',
    error: ['http_error', '下载失败：服务器返回 HTTP 404', 'ERROR: unable to download video data: HTTP Error 404: Not Found\n退出码：1'] }, 2);
  await job('stopped', 'cancelled', { preset: 'audio' }, 3);
  await job('cut', 'interrupted', { preset: 'mp4-720' }, 4);
  await job('running', 'downloading', { stage: '下载中',
    progress: JSON.stringify({ percent: 42.5, downloadedBytes: 445644, totalBytes: 1048576, speed: 204800, eta: 3, filename: 'running.mp4' }) }, 5);
  await job('waiting', 'queued', {}, 6);
  // A message with a long unbroken link, which must wrap inside its row.
  await job('long', 'failed', { stage: '失败',
    error: ['http_error', `无法下载 ${media.base}/${'a'.repeat(160)}.mp4`, null] }, 7);
}

// The program with the seeded jobs on screen. They are written while it runs
// (a start would mark the running ones interrupted and start the queued one)
// and read by the page when it loads again.
async function openSeeded(world, media) {
  const session = await world.session();
  await seedJobs(world, media);
  await session.execute('location.reload()');
  await waitFor('the page to mount again', () =>
    session.execute("return document.readyState === 'complete' && document.querySelector('#app').children.length > 0"));
  await waitFor('the environment report', () => session.execute("return !document.body.innerText.includes('检测中')"));
  return session;
}

async function showProbeResult(session, media) {
  await openView(session, '新建下载');
  await waitFor('the link field', () => session.execute(`return !!document.querySelector('#media-url')`));
  await session.execute(`const input = document.querySelector('#media-url');
    input.value = arguments[0]; input.dispatchEvent(new Event('input', { bubbles: true }));
    ${byTestId('probe-button')}.click();`, [media.url('/page.html')]);
  await waitFor('the probe result', () => session.execute(`return !!${byTestId('media-card')}`), { timeout: 60_000 });
  await session.execute(`${byTestId('advanced-toggle')}.click()`);
  await waitFor('the chapters', () => session.execute(`return !!${byTestId('chapter-picker')}`));
  await session.execute(`${byTestId('preset-custom')}.click()`);
  await waitFor('the custom streams', () => session.execute(`return !!${byTestId('custom-panel')}`));
}

// The custom streams of the DASH manifest, with its video stream chosen: the
// row's format line ("MP4 · …") sits on the soft accent.
async function showChosenStream(session, media) {
  await openView(session, '新建下载');
  await waitFor('the link field', () => session.execute(`return !!document.querySelector('#media-url')`));
  await session.execute(`const input = document.querySelector('#media-url');
    input.value = arguments[0]; input.dispatchEvent(new Event('input', { bubbles: true }));
    ${byTestId('probe-button')}.click();`, [media.url('/manifest.mpd')]);
  await waitFor('the manifest\'s streams', () => session.execute(`return !!${byTestId('media-card')}
    && document.querySelector('#media-url').value.endsWith('/manifest.mpd') && !${byTestId('probe-button')}.disabled
    && ${byTestId('probe-button')}.getAttribute('aria-disabled') !== 'true'`), { timeout: 60_000 });
  await session.execute(`${byTestId('preset-custom')}.click()`);
  await waitFor('a video stream', () => session.execute(`return !!document.querySelector('[data-testid="video-format"] input:not(:disabled)')`));
  await session.execute(`document.querySelector('[data-testid="video-format"] input:not(:disabled)').click()`);
  await waitFor('the chosen stream row', () => session.execute(
    `return [...document.querySelectorAll('[data-testid="video-format"]')].some((row) => row.className.includes('accent-soft'))`));
}

// Opens every "查看详情" so that the details are measured too.
const openDetails = (session) => session.execute(`document.querySelectorAll('details').forEach((d) => { d.open = true; })`);

test('every text of the four views reads at WCAG AA in both themes', { timeout: 300_000 }, async (t) => {
  const world = await World.create('readability');
  const media = await startMediaServer();
  t.after(async () => {
    await media.stop();
    await world.cleanup();
  });
  const session = await openSeeded(world, media);
  await showProbeResult(session, media);

  const offenders = [];
  const measured = {};

  // The update dialog with a failed download and its long detail.
  await session.executeAsync(`const [payload, done] = arguments;
    window.__vexa.invoke('plugin:test|emit', { event: 'app-update://available', payload }).then(done, done);`, [{
    version: '99.0.0', notes: '本地测试版本', publishedAt: '2026-12-01T00:00:00Z', mandatory: false, minSupported: '', etag: '',
    asset: { name: 'setup', size: 1000, sha256: 'a'.repeat(64), url: 'https://127.0.0.1:9/setup' },
  }]);
  await waitFor('the update dialog', () => session.execute(`return !!${byTestId('update-primary')}`));
  await session.execute(`${byTestId('update-primary')}.click()`);
  await waitFor('the failed download', () => session.execute(`const dialog = document.querySelector('[role="dialog"]');
    return [...dialog.querySelectorAll('div')].some((box) => box.className.includes('border-(--danger)'));`));
  for (const theme of THEMES) {
    await useTheme(session, theme);
    const texts = await session.execute(MEASURE_TEXTS, ['[role="dialog"]']);
    measured[`dialog-${theme}`] = texts;
    offenders.push(...failing(texts).map((line) => `dialog/${theme}: ${line}`));
  }
  await useTheme(session, 'dark');
  // Deferred, the release stays on offer in the sidebar and the status bar.
  await session.execute(`${byTestId('update-close')}.click()`);
  await waitFor('the dialog to close', () => session.execute(`return !document.querySelector('[role="dialog"]')`));
  // A newer yt-dlp too, shown in the status bar and the settings.
  await session.executeAsync(`const [payload, done] = arguments;
    window.__vexa.invoke('plugin:test|emit', { event: 'engine:update-checked', payload }).then(done, done);`, [{
    channel: 'stable', current: '2023.03.04', latest: '2026.11.30', updateAvailable: true, publishedAt: '2026-11-30T00:00:00Z',
    releaseUrl: null, checkedAt: Date.now(), error: null,
  }]);
  await waitFor('the yt-dlp update badge', () => session.execute(`return document.querySelector('[data-testid="status-bar"]').textContent.includes('2026.11.30')`));

  for (const [key, label] of VIEWS) {
    await openView(session, label);
    await waitFor(`the ${label} view`, () => session.execute(`return document.querySelector('nav [aria-current="page"]')?.textContent.includes(arguments[0])`, [label]));
    if (key === 'queue') {
      await waitFor('the seeded rows', () => session.execute(`return document.querySelectorAll('[data-testid="queue-row"]').length >= 5`));
      // An action error too: the cancelled job has no log to show.
      await session.execute(`document.querySelector('[data-job-id="stopped"] button[data-action="log"]').click()`);
      await waitFor('the action error', () => session.execute(`return !!${byTestId('queue-action-error')}`));
    }
    if (key === 'history') {
      await waitFor('the history rows', () => session.execute(`return document.querySelectorAll('[data-testid="history-row"]').length >= 5`));
      await waitForEqual('the texts within their history rows', () => session.execute(`return [...document.querySelectorAll('[data-testid="history-row"]')].flatMap((row) => {
          const right = row.getBoundingClientRect().right;
          return [...row.querySelectorAll('span, div')].filter((el) => el.getBoundingClientRect().right > right + 0.5)
            .map((el) => row.dataset.jobId + ': ' + el.textContent.slice(0, 30));
        });`), []);
    }
    if (key === 'settings') await waitFor('the settings form', () => session.execute(`return document.getElementById('settings-download-dir')?.value !== ''`));
    await openDetails(session);
    for (const theme of THEMES) {
      await useTheme(session, theme);
      const texts = await session.execute(MEASURE_TEXTS, [null]);
      measured[`${key}-${theme}`] = texts;
      offenders.push(...failing(texts).map((line) => `${key}/${theme}: ${line}`));
      writeFileSync(join(ARTIFACTS, `readability-${key}-${theme}.png`), await session.screenshot());
    }
    await useTheme(session, 'dark');
  }

  await showChosenStream(session, media);
  for (const theme of THEMES) {
    await useTheme(session, theme);
    const texts = await session.execute(MEASURE_TEXTS, [null]);
    measured[`chosen-stream-${theme}`] = texts;
    offenders.push(...failing(texts).map((line) => `chosen stream/${theme}: ${line}`));
    await session.execute(`${byTestId('custom-panel')}.scrollIntoView({ block: 'center' })`);
    writeFileSync(join(ARTIFACTS, `readability-chosen-stream-${theme}.png`), await session.screenshot());
  }
  await useTheme(session, 'dark');

  // Every measured text with its ratio, for a look at the margins.
  writeFileSync(join(ARTIFACTS, 'readability-contrast.json'), JSON.stringify(measured, null, 1));
  for (const [name, texts] of Object.entries(measured)) assert.ok(texts.length > 10, `only ${texts.length} texts measured in ${name}`);
  assert.deepEqual(offenders, [], `${offenders.length} texts under AA:\n${offenders.join('\n')}`);
});

// Tabs through the whole page; every stop must be a control with a ring of
// at least 3:1 against its surroundings.
// A screenshot of one stop in the view is kept as `shot`.
async function tabAround(session, shot, { back = false, limit = 250 } = {}) {
  await session.execute(`document.activeElement?.blur(); window.getSelection().removeAllRanges();`);
  const stops = [];
  for (let i = 0; i < limit; i += 1) {
    if (back) await pressBack(session);
    else await pressInPage(session, TAB);
    // A control with colour transitions fades its ring in.
    await settled(session);
    const stop = await session.execute(MEASURE_FOCUS);
    if (stop && stops.length && stop.name === stops[0].name) break;
    stops.push(stop ?? { name: 'body', width: 0, ratio: 0 });
    if (stops.length === 6 && shot) writeFileSync(join(ARTIFACTS, `${shot}.png`), await session.screenshot());
  }
  return stops;
}

// Where the opened advanced options are, against the view that scrolls them.
const OPENED_PLACE = `const toggle = document.querySelector('[data-testid="advanced-toggle"]');
  const panel = document.querySelector('[data-testid="advanced-panel"]');
  const view = toggle.closest('.overflow-y-auto').getBoundingClientRect();
  const t = toggle.getBoundingClientRect();
  const p = panel.getBoundingClientRect();
  return { toggleShown: t.top >= view.top && t.bottom <= view.bottom, panelShown: p.bottom <= view.bottom + 0.5,
    toggleAtTop: t.top <= view.top + 24, panel: [Math.round(p.top), Math.round(p.bottom)], view: [Math.round(view.top), Math.round(view.bottom)] };`;

test('every control shows a focus ring of at least 3:1, wholly in view, in both themes', { timeout: 420_000 }, async (t) => {
  const world = await World.create('focus-rings');
  const media = await startMediaServer();
  t.after(async () => {
    await media.stop();
    await world.cleanup();
  });
  const session = await openSeeded(world, media);
  // The smallest window, where the views scroll most.
  await resizeWindow(session, { width: 940, height: 620 });
  await showProbeResult(session, media);

  const weak = [];
  const cut = [];
  const walked = {};
  const cutOff = (where, stops) => stops.flatMap((s) => (s.hidden ?? []).map((h) => `${where}: ${s.name} ${h}`));
  for (const [key, label] of VIEWS) {
    await openView(session, label);
    await waitFor(`the ${label} view`, () => session.execute(`return document.querySelector('nav [aria-current="page"]')?.textContent.includes(arguments[0])`, [label]));
    for (const theme of THEMES) {
      await useTheme(session, theme);
      const stops = await tabAround(session, `readability-focus-${key}-${theme}`);
      walked[`${label}-${theme}`] = stops;
      assert.ok(stops.length > 8, `${label}/${theme}: only ${stops.length} stops`);
      weak.push(...stops.filter((s) => s.width < 1.5 || s.ratio < 3)
        .map((s) => `${label}/${theme}: ${s.name} width ${s.width} ratio ${s.ratio} (${s.ring} on ${s.surround})`));
      cut.push(...cutOff(`${label}/${theme}`, stops));
      // Back up the form with Shift+Tab: each field comes into view with its label.
      if (key === 'new') cut.push(...cutOff(`${label}/${theme} going back`, await tabAround(session, null, { back: true })));
    }
    await useTheme(session, 'dark');
  }
  writeFileSync(join(ARTIFACTS, 'readability-focus.json'), JSON.stringify(walked, null, 1));

  // 展开 at the bottom of the view opens the advanced options into view.
  await openView(session, '新建下载');
  await waitFor('the advanced toggle', () => session.execute(`return !!${byTestId('advanced-toggle')}`));
  for (const theme of THEMES) {
    await useTheme(session, theme);
    await session.execute(`if (${byTestId('advanced-panel')}) ${byTestId('advanced-toggle')}.click()`);
    await waitFor('the options to close', () => session.execute(`return !${byTestId('advanced-panel')}`));
    await session.execute(`const toggle = ${byTestId('advanced-toggle')}; const scroller = toggle.closest('.overflow-y-auto');
      toggle.focus();
      scroller.scrollTop += toggle.getBoundingClientRect().bottom - (scroller.getBoundingClientRect().bottom - 12);`);
    await pressInPage(session, ENTER);
    await waitFor('the options to open', () => session.execute(`return !!${byTestId('advanced-panel')}`));
    await settled(session);
    // The view may scroll them into view smoothly: the place it comes to rest at.
    let place = null;
    await waitFor('the options in view', async () => {
      place = await session.execute(OPENED_PLACE);
      return place.toggleShown && (place.panelShown || place.toggleAtTop);
    }).catch(() => {});
    writeFileSync(join(ARTIFACTS, `readability-advanced-opened-${theme}.png`), await session.screenshot());
    if (!place.toggleShown || !(place.panelShown || place.toggleAtTop))
      cut.push(`新建下载/${theme}: 展开 left the options below the fold: ${JSON.stringify(place)}`);
  }
  await useTheme(session, 'dark');

  assert.deepEqual(weak, [], weak.join('\n'));
  assert.deepEqual(cut, [], `${cut.length} focused or opened controls not wholly in view:\n${cut.join('\n')}`);
});

// Every control whose look changes under the pointer, with the pointer on it:
// its texts at AA in both themes.
test('every text under the pointer reads at WCAG AA in both themes', { timeout: 420_000 }, async (t) => {
  const world = await World.create('hover-texts');
  const media = await startMediaServer();
  t.after(async () => {
    await media.stop();
    await world.cleanup();
  });
  const session = await openSeeded(world, media);
  await showProbeResult(session, media);
  // A release on offer: the dialog's 立即更新, then 查看并更新 in the settings.
  await session.executeAsync(`const [payload, done] = arguments;
    window.__vexa.invoke('plugin:test|emit', { event: 'app-update://available', payload }).then(done, done);`, [{
    version: '99.0.0', notes: '本地测试版本', publishedAt: '2026-12-01T00:00:00Z', mandatory: false, minSupported: '', etag: '',
    asset: { name: 'setup', size: 1000, sha256: 'a'.repeat(64), url: 'https://127.0.0.1:9/setup' },
  }]);
  await waitFor('the update dialog', () => session.execute(`return !!${byTestId('update-primary')}`));

  const offenders = [];
  const hovered = {};
  // Marks each candidate in turn, points at it and measures its texts.
  async function pointAtEach(where, scope) {
    const count = await session.execute(`const scope = arguments[0] ? document.querySelector(arguments[0]) : document.body;
      const candidates = [...scope.querySelectorAll('[class*="hover:"]')].filter((el) => !el.disabled && el.getClientRects().length);
      candidates.forEach((el, i) => { el.dataset.hoverProbe = String(i); });
      return candidates.length;`, [scope]);
    assert.ok(count > 0, `${where}: nothing changes under the pointer`);
    for (const theme of THEMES) {
      await useTheme(session, theme);
      for (let i = 0; i < count; i += 1) {
        const selector = `[data-hover-probe="${i}"]`;
        if (!(await pointAt(session, selector))) continue;
        await settled(session);
        const texts = await session.execute(MEASURE_TEXTS, [selector]);
        (hovered[`${where}-${theme}`] ??= []).push(...texts);
        offenders.push(...failing(texts).map((line) => `${where}/${theme}: ${line}`));
      }
    }
    await session.execute(`document.querySelectorAll('[data-hover-probe]').forEach((el) => { delete el.dataset.hoverProbe; })`);
    await useTheme(session, 'dark');
  }

  await pointAtEach('dialog', '[role="dialog"]');
  await session.execute(`${byTestId('update-close')}.click()`);
  await waitFor('the dialog to close', () => session.execute(`return !document.querySelector('[role="dialog"]')`));
  for (const [key, label] of VIEWS) {
    await openView(session, label);
    await waitFor(`the ${label} view`, () => session.execute(`return document.querySelector('nav [aria-current="page"]')?.textContent.includes(arguments[0])`, [label]));
    if (key === 'queue') await waitFor('the seeded rows', () => session.execute(`return document.querySelectorAll('[data-testid="queue-row"]').length >= 5`));
    if (key === 'history') await waitFor('the history rows', () => session.execute(`return document.querySelectorAll('[data-testid="history-row"]').length >= 5`));
    if (key === 'settings') {
      await waitFor('the settings form', () => session.execute(`return document.getElementById('settings-download-dir')?.value !== ''`));
      // 保存设置 is enabled by a change.
      await session.execute(`const select = document.getElementById('settings-concurrency');
        select.value = select.value === '3' ? '2' : '3'; select.dispatchEvent(new Event('change', { bubbles: true }));`);
    }
    await pointAtEach(key, null);
    if (key === 'settings') {
      assert.ok(await pointAt(session, '[data-testid="settings-save"]'));
      await settled(session);
      writeFileSync(join(ARTIFACTS, 'readability-hover-save.png'), await session.screenshot());
    }
  }
  writeFileSync(join(ARTIFACTS, 'readability-hover.json'), JSON.stringify(hovered, null, 1));
  assert.ok((hovered['settings-dark'] ?? []).some((text) => text.text === '保存设置'), '保存设置 was not measured under the pointer');
  assert.deepEqual(offenders, [], `${offenders.length} texts under AA under the pointer:\n${offenders.join('\n')}`);
});

test('the keyboard focus lands on what follows an action, never on the body', { timeout: 300_000 }, async (t) => {
  const world = await World.create('focus-after');
  const media = await startMediaServer();
  t.after(async () => {
    await media.stop();
    await world.cleanup();
  });
  const { cert, key } = localCertificate(world.root);
  // The installer comes slowly the first time and never matches its
  // published SHA-256, so each try downloads for a while and then fails.
  const installer = join(world.root, 'installer.sh');
  const body = `#!/bin/sh\n# ${'x'.repeat(200_000)}\n`;
  writeFileSync(installer, body);
  const script = join(world.root, 'script.json');
  const release = {
    version: '99.0.0',
    notes: '本地测试版本',
    asset: { name: 'vexa-gui-setup', size: Buffer.byteLength(body), sha256: createHash('sha256').update('other').digest('hex'), url: '/files/setup' },
  };
  writeFileSync(script, JSON.stringify([
    { status: 200, headers: [['ETag', '"local-1"']], body: JSON.stringify(release) },
    { file: installer, etag: '"setup-1"', delay_ms: 40 },
    { file: installer, etag: '"setup-1"' },
  ]));
  const service = await startUpdateService(['--cert', cert, '--key', key, '--script', script]);
  t.after(() => service.child.kill());
  world.env.VEXA_UPDATE_ENDPOINT = `https://127.0.0.1:${service.port}`;
  world.env.VEXA_TEST_CA_FILE = cert;
  // The yt-dlp release check takes a second and then fails, long enough for
  // its button to be disabled while it runs.
  const releases = createHttpsServer({ key: readFileSync(key), cert: readFileSync(cert) }, (request, response) => {
    setTimeout(() => response.writeHead(503).end('busy'), 1000);
  });
  await new Promise((resolve) => releases.listen(0, '127.0.0.1', resolve));
  t.after(() => releases.close());
  world.env.VEXA_GITHUB_API_BASE = `https://127.0.0.1:${releases.address().port}`;
  const downloads = join(world.env.HOME, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  const session = await world.session();

  await t.test('立即更新 keeps the focus in the dialog while it downloads and after it fails', async (tt) => {
    await waitFor('the update dialog', () => session.execute(`return !!${byTestId('update-primary')}`), { timeout: 30_000 });
    // Closed in any case, so that the steps below find the page free.
    tt.after(async () => {
      await waitFor('the dialog to close', () => session.execute(
        `const close = ${byTestId('update-close')}; close?.click(); return !document.querySelector('[role="dialog"]')`), { timeout: 60_000 });
    });
    await pointerClick(session, '[data-testid="update-primary"]');
    await waitFor('the download', () => session.execute(`return /下载中 \\d+%/.test(${byTestId('update-primary')}.textContent)`));
    // Where the focus is, looked at until the download has failed.
    const places = new Set();
    await waitFor('the failure', async () => {
      places.add(await focused(session));
      return session.execute(`return !!${byTestId('update-error')}`);
    }, { timeout: 60_000 });
    places.add(await focused(session));
    assert.deepEqual([...places], ['update-primary'], 'the focus while the installer downloads and once it failed');
    // The SHA-256 in the detail wraps inside the error box.
    assert.match(await session.execute(`return ${byTestId('update-error')}.textContent`), /[0-9a-f]{64}/);
    await waitForEqual('the error box to hold its texts', () => session.execute(`const box = ${byTestId('update-error')};
      return [...box.querySelectorAll('*')].filter((el) => el.getBoundingClientRect().right > box.getBoundingClientRect().right + 0.5
        || el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent.slice(0, 40));`), []);
    for (const theme of THEMES) {
      await useTheme(session, theme);
      writeFileSync(join(ARTIFACTS, `readability-update-failed-${theme}.png`), await session.screenshot());
    }
    await useTheme(session, 'dark');

    // Again from the keyboard: Enter on the focused button.
    await pressInPage(session, ENTER);
    places.clear();
    await waitFor('the second failure', async () => {
      places.add(await focused(session));
      return session.execute(
        `const b = ${byTestId('update-primary')}; return !b.disabled && b.getAttribute('aria-disabled') !== 'true' && !!${byTestId('update-error')}`);
    }, { timeout: 60_000 });
    places.add(await focused(session));
    assert.deepEqual([...places], ['update-primary'], 'the focus while the installer downloads again and once it failed');
    await pressInPage(session, TAB);
    assert.equal(await session.execute(`return document.querySelector('[role="dialog"]').contains(document.activeElement)`), true);
  });

  async function probeClip() {
    await waitFor('the link field', () => session.execute(`return !!document.querySelector('#media-url')`));
    await session.execute(`const input = document.querySelector('#media-url');
      input.value = arguments[0]; input.dispatchEvent(new Event('input', { bubbles: true }));`, [media.url('/clip.mp4')]);
    await session.execute(`document.querySelector('#media-url').focus()`);
    await pressInPage(session, ENTER);
    await waitFor('the probe result', () => session.execute(`return !!${byTestId('media-card')} && !${byTestId('enqueue-button')}.disabled`), { timeout: 60_000 });
  }

  await t.test('加入队列 by click moves the focus to 继续添加, and 继续添加 to the link field', async () => {
    await probeClip();
    await pointerClick(session, '[data-testid="enqueue-button"]');
    await waitFor('the success row', () => session.execute(`return !!${byTestId('enqueue-success')}`));
    assert.equal(await waitFor('the focus to settle', async () => {
      const place = await focused(session);
      return place === 'body' ? null : place;
    }).catch(() => 'body'), 'continue-adding');
    await continueAdding(session, () => pressInPage(session, ENTER));
    await waitFor('the form to be empty again', () => session.execute(`return !${byTestId('media-card')}`));
    assert.equal(await waitFor('the link field focus', async () => ((await focused(session)) === 'media-url' ? 'media-url' : null)), 'media-url');
  });

  await t.test('加入队列 by Enter moves the focus to 继续添加', async () => {
    await probeClip();
    await session.execute(`${byTestId('enqueue-button')}.focus()`);
    await pressInPage(session, ENTER);
    await waitFor('the success row', () => session.execute(`return !!${byTestId('enqueue-success')}`));
    assert.equal(await waitFor('the focus to settle', async () => {
      const place = await focused(session);
      return place === 'body' ? null : place;
    }).catch(() => 'body'), 'continue-adding');
  });

  await t.test('检查更新 and 保存设置 in the settings leave the keyboard in the view', async () => {
    await openView(session, '设置');
    await waitFor('the settings form', () => session.execute(`return document.getElementById('settings-download-dir')?.value !== ''`));
    await session.execute(`${byTestId('engine-check')}.focus()`);
    await pressInPage(session, ENTER);
    // The button is not disabled while the check runs (it would drop the focus): it says so to assistive tools.
    await waitFor('the check to run', () => session.execute(`return ${byTestId('engine-check')}.getAttribute('aria-disabled') === 'true'`));
    await waitFor('the check to end', () => session.execute(`return ${byTestId('engine-check')}.getAttribute('aria-disabled') === 'false'`), { timeout: 60_000 });
    assert.equal(await waitFor('the focus back on the button', async () => {
      const place = await focused(session);
      return place === 'engine-check' ? place : null;
    }).catch(() => focused(session)), 'engine-check');

    await session.execute(`const select = document.getElementById('settings-concurrency');
      select.value = select.value === '3' ? '2' : '3'; select.dispatchEvent(new Event('change', { bubbles: true }));`);
    await session.execute(`${byTestId('settings-save')}.focus()`);
    await pressInPage(session, ENTER);
    await waitFor('the save', () => session.execute(`return !!${byTestId('settings-saved')}`));
    const place = await waitFor('the focus to settle', () => session.execute(
      `const el = document.activeElement; return el && el !== document.body ? el.tagName + ':' + el.textContent.trim() : null`))
      .catch(() => 'body');
    assert.equal(place, 'H2:设置');
  });
});
