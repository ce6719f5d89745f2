// Self-update in the real window, against a local HTTPS update service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { localCertificate, startUpdateService } from './lib/update_service.mjs';
import { World, waitFor } from './lib/harness.mjs';

test('the update dialog offers a release, downloads it with progress and starts its installer', { timeout: 300_000 }, async (t) => {
  const world = await World.create('update');
  t.after(() => world.cleanup());
  const { cert, key } = localCertificate(world.root);

  // The fake installer records its arguments; the comment makes it big enough to show progress.
  const ran = join(world.root, 'installer-ran');
  const installer = join(world.root, 'installer.sh');
  const body = `#!/bin/sh\nprintf '%s\\n' "$@" > "${ran}"\n# ${'x'.repeat(400_000)}\n`;
  writeFileSync(installer, body);
  const sha256 = createHash('sha256').update(body).digest('hex');
  const script = join(world.root, 'script.json');
  const release = {
    version: '99.0.0',
    notes: '本地测试版本',
    asset: { name: 'vexa-gui-setup', size: Buffer.byteLength(body), sha256, url: '/files/setup' },
  };
  writeFileSync(script, JSON.stringify([
    { status: 200, headers: [['ETag', '"local-1"']], body: JSON.stringify(release) },
    { file: installer, etag: `"${sha256}"`, delay_ms: 20 },
  ]));
  const service = await startUpdateService(['--cert', cert, '--key', key, '--script', script]);
  t.after(() => service.child.kill());

  world.env.VEXA_UPDATE_ENDPOINT = `https://127.0.0.1:${service.port}`;
  world.env.VEXA_TEST_CA_FILE = cert;
  const session = await world.session();

  // The start-up check offers the release a few seconds after the start.
  await waitFor('the update dialog', () => session.execute(
    "return document.querySelector('[data-testid=update-primary]') !== null && document.body.textContent.includes('99.0.0')",
  ), { timeout: 30_000 });
  await session.execute(`
    const button = document.querySelector('[data-testid=update-primary]');
    window.__labels = [];
    new MutationObserver(() => window.__labels.push(button.textContent.trim()))
      .observe(button, { childList: true, subtree: true, characterData: true });
    button.click();`);
  await waitFor('a download progress figure', () =>
    session.execute('return window.__labels.some((label) => /下载中 \\d+%/.test(label))'));

  // The installer writes its arguments after the shell made the file.
  const args = await waitFor('the installer to run', () =>
    existsSync(ran) && readFileSync(ran, 'utf8').endsWith('\n') && readFileSync(ran, 'utf8').split('\n').filter(Boolean));
  assert.deepEqual(args.slice(0, 2), ['/S', '/UPDATE']);
  assert.match(args[2], /^\/D=\//);
  assert.equal(await world.exitStatus(), '0');
  assert.ok(existsSync(join(world.dataDir, 'updates', 'pending-update.json')));
});
