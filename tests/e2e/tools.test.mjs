// The outside tools in the real window, against the fake release host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { World, ARTIFACTS, waitFor } from './lib/harness.mjs';
import { startReleaseServer } from './lib/release_server.mjs';

import { TAG, toolScript, engineRelease, text } from './lib/engine_release.mjs';

test('the start-up release check marks an engine update', { timeout: 150_000 }, async (t) => {
  const releases = await startReleaseServer();
  const world = await World.create('engine-check');
  t.after(async () => {
    await world.cleanup();
    await releases.stop();
  });
  releases.setRoutes(engineRelease());
  const oldEngine = join(world.root, 'old-yt-dlp');
  writeFileSync(oldEngine, toolScript('2024.12.06'), { mode: 0o755 });

  const session = await world.session({ env: { ...releases.programEnv(), VEXA_YTDLP: oldEngine } });
  // The window's start and the check's delay take what the machine's load
  // makes them: the wait is bounded by the test's own time only.
  let shown = null;
  const bar = await waitFor('the update mark in the status bar', async () => {
    shown = await text(session, '[data-testid="status-bar"]');
    return shown && shown.includes(`可更新 → ${TAG}`) ? shown : null;
  }, { timeout: 140_000 }).catch((error) => {
    throw new Error(`${error.message}; the bar showed ${JSON.stringify(shown)}; the program wrote: ${world.stderr().slice(-1500)}`);
  });
  assert.match(bar, /yt-dlp/);
  const said = new RegExp(`engine update available: 2024\\.12\\.06 -> ${TAG.replaceAll('.', '\\.')}`);
  await waitFor('the update on standard error', () => said.test(world.stderr())).catch(() => assert.match(world.stderr(), said));
  assert.deepEqual(
    releases.requests().map((r) => `${r.listener} ${r.path}`),
    ['https /repos/yt-dlp/yt-dlp/releases/latest'],
  );
  writeFileSync(join(ARTIFACTS, 'engine-update-mark.png'), await session.screenshot());
});
