// The settings view's tool buttons in the real window, against the fake release host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { World, ARTIFACTS, waitFor, waitForEqual } from './lib/harness.mjs';
import { startReleaseServer } from './lib/release_server.mjs';
import { startMediaServer } from './lib/media_server.mjs';
import { TAG, ENGINE_ASSET, toolScript, engineRelease, text } from './lib/engine_release.mjs';

const click = (session, selector) =>
  session.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el || el.disabled) return false;
     el.click();
     return true;`,
    [selector],
  );

async function openSettings(session) {
  await session.execute(
    `const entry = [...document.querySelectorAll('nav button')].find((b) => b.textContent.includes('设置'));
     entry.click();`,
  );
  await waitFor('the settings view', () => text(session, '[data-testid="settings-view"]'));
}

test('一键升级 replaces yt-dlp and the engine row shows the new version', { timeout: 300_000 }, async (t) => {
  const releases = await startReleaseServer();
  const world = await World.create('engine-upgrade');
  t.after(async () => {
    await world.cleanup();
    await releases.stop();
  });
  releases.setRoutes(engineRelease());

  // Debian's yt-dlp on PATH is the engine in use; the upgrade goes to bin/ in the data directory.
  const session = await world.session({ env: releases.programEnv() });
  await openSettings(session);
  await waitFor('the release check', () => text(session, '[data-testid="engine-update-info"]'));
  assert.ok(await waitFor('the upgrade button', () => click(session, '[data-testid="engine-upgrade"]')));

  const result = await waitFor('the upgrade result', () => text(session, '[data-testid="engine-upgrade-result"]'), {
    timeout: 40_000,
  });
  assert.match(result, new RegExp(TAG.replaceAll('.', '\\.')));
  const installed = join(world.dataDir, 'bin', 'yt-dlp');
  await waitFor('the engine row with the new version', async () => {
    const badge = await text(session, '[data-testid="engine-badge"]');
    return badge && badge.includes(TAG) ? badge : null;
  });
  await waitForEqual('the engine row with its path', async () => (await text(session, '[data-testid="engine-line"]'))?.trim(), installed);
  assert.equal(readFileSync(installed, 'utf8'), toolScript(TAG));
  assert.ok(releases.requests().some((r) => r.path === ENGINE_ASSET));
  writeFileSync(join(ARTIFACTS, 'engine-upgraded.png'), await session.screenshot());
});

test('一键下载 ffmpeg stores ffmpegPath and keeps the unsaved edits of the form', { timeout: 300_000 }, async (t) => {
  const releases = await startReleaseServer();
  const world = await World.create('ffmpeg-install');
  t.after(async () => {
    await world.cleanup();
    await releases.stop();
  });
  const archive = '/ffmpeg/builds/ffmpeg-linux64-gpl.tar.xz';
  releases.setRoutes({
    [archive]: {
      archive: {
        format: 'tar.xz',
        entries: [
          { name: 'ffmpeg-linux64-gpl/bin/ffmpeg', type: 'symlink', link: '/bin/sh' },
          { name: 'ffmpeg-linux64-gpl/bin/ffmpeg', content: toolScript('ffmpeg version 9.9-fake') },
        ],
      },
    },
    '/ffmpeg/builds/checksums.sha256': {
      sums: [
        { digest: 'd'.repeat(64), name: 'ffmpeg-other-build.tar.xz' },
        { of: archive, name: 'ffmpeg-linux64-gpl.tar.xz' },
      ],
    },
  });

  const session = await world.session({ env: releases.programEnv(archive) });
  await openSettings(session);
  // An edit the user has not saved yet.
  await session.execute(
    `const input = document.querySelector('#settings-output-template');
     input.value = '%(id)s.%(ext)s';
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
  );
  assert.ok(await waitFor('the ffmpeg button', () => click(session, '[data-testid="ffmpeg-install"]')));
  await waitFor('the install result', () => text(session, '[data-testid="ffmpeg-install-result"]'), { timeout: 40_000 });

  const installed = join(world.dataDir, 'bin', 'ffmpeg');
  await waitForEqual('the stored ffmpegPath', () => world.sql("SELECT value FROM settings WHERE key = 'ffmpegPath'"), [[JSON.stringify(installed)]]);
  const form = await waitFor('the form with the installed path', async () => {
    const values = await session.execute(
      `return [document.querySelector('#settings-output-template').value, document.querySelector('#settings-ffmpeg-path').value];`,
    );
    return values[1] === installed ? values : null;
  });
  assert.deepEqual(form, ['%(id)s.%(ext)s', installed]);
  // The unsaved edit stays unsaved: only ffmpegPath changed in the store.
  assert.deepEqual(await world.sql("SELECT value FROM settings WHERE key = 'outputTemplate'"), [
    [JSON.stringify('%(title)s [%(id)s].%(ext)s')],
  ]);
  writeFileSync(join(ARTIFACTS, 'ffmpeg-installed.png'), await session.screenshot());
});

test('an install while a download runs shows the busy error', { timeout: 300_000 }, async (t) => {
  const media = await startMediaServer();
  const world = await World.create('install-busy');
  t.after(async () => {
    await world.cleanup();
    await media.stop();
  });
  const session = await world.session();
  const out = join(world.root, 'downloads');
  mkdirSync(out, { recursive: true });
  const request = {
    url: media.url('/slow/20000/clip.mp4'), title: 'Slow clip', uploader: null, thumbnail: null, duration: null,
    preset: 'best', outputDir: out,
    options: {
      writeSubs: false, writeAutoSubs: false, subLangs: '', embedSubs: false, embedThumbnail: false,
      addMetadata: false, writeInfoJson: false, embedChapters: false, sponsorblock: false,
      sponsorblockRemove: '', archive: false, sections: '',
    },
  };
  const enqueued = await session.executeAsync(
    `const [request, done] = arguments;
     window.__vexa.invoke('enqueue_job', { request }).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    [request],
  );
  assert.equal(enqueued.ok, true, JSON.stringify(enqueued.error));
  await waitFor('the download to run', async () => {
    const rows = await world.sql('SELECT status FROM jobs WHERE id = ?', [enqueued.value.id]);
    return rows[0]?.[0] === 'downloading';
  }, { timeout: 30_000 });

  await openSettings(session);
  assert.ok(await waitFor('the ffmpeg button', () => click(session, '[data-testid="ffmpeg-install"]')));
  const error = await waitFor('the busy error', () => text(session, '[data-testid="ffmpeg-install-error"]'));
  assert.match(error, /有 1 个任务正在运行，请等待完成或取消后再下载 ffmpeg/);
  writeFileSync(join(ARTIFACTS, 'install-busy.png'), await session.screenshot());
});
