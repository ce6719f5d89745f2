// What the window says when something did not happen, and how its dialogs
// treat the keyboard: the real program with no file manager on its desktop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, World, messageBox, newWindow, pressKeysIn, screenGrab, visibleWindows, waitFor } from './lib/harness.mjs';
import { openView } from './lib/jobs.mjs';

const TITLE = 'Vexa GUI';

async function screenshotsBothThemes(session, name) {
  for (const theme of ['dark', 'light']) {
    await session.execute(`document.documentElement.classList.toggle('light', arguments[0] === 'light')`, [theme]);
    writeFileSync(join(ARTIFACTS, `${name}-${theme}.png`), await session.screenshot());
  }
  await session.execute(`document.documentElement.classList.remove('light')`);
}

const errorBox = (session, testId) => session.execute(
  `const box = document.querySelector('[data-testid="' + arguments[0] + '"]');
   return box ? { message: box.querySelector('[data-testid="error-message"]')?.textContent.trim(),
                  text: box.textContent } : null;`, [testId]);

// Presses keys in the page through the driver, one key after another.
async function pressInPage(session, ...keys) {
  const actions = keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}
const TAB = '\uE004';
const SHIFT = '\uE008';
const ESCAPE = '\uE00C';

// Where the keyboard is: inside the update dialog (and which of its buttons), or the id of what else has it.
const focusPlace = (session) => session.execute(`const active = document.activeElement;
  const dialog = document.querySelector('[role="dialog"]');
  if (dialog && dialog.contains(active))
    return 'dialog:' + (active === dialog ? 'panel' : [...dialog.querySelectorAll('button')].indexOf(active));
  return 'page:' + (active?.id || active?.tagName);`);

test('with no file manager the window says that nothing was shown', { timeout: 180_000 }, async (t) => {
  const world = await World.create('dialogs');
  t.after(() => world.cleanup());
  // Message boxes are read back through the accessibility bus.
  world.env.NO_AT_BRIDGE = '0';
  const downloads = join(world.root, 'downloads');
  mkdirSync(downloads);
  const clip = join(downloads, 'clip.mp4');
  writeFileSync(clip, 'not really a video');
  const session = await world.session();

  await t.test('打开文件夹 and 查看日志 show reveal_failed in the action error box', async () => {
    await world.sql(`INSERT INTO jobs (id, url, preset, output_dir, status, stage, output_path, created_at, finished_at)
      VALUES ('done', 'https://example.com/clip', 'best', ?, 'completed', '已完成', ?, 1, 2)`, [downloads, clip]);
    mkdirSync(join(world.dataDir, 'logs'), { recursive: true });
    writeFileSync(join(world.dataDir, 'logs', 'done.log'), '=== attempt 1 ===\n');
    // The page reads the whole list again on this event.
    await session.executeAsync(`const done = arguments[0];
      window.__vexa.invoke('plugin:test|emit', { event: 'jobs:cleared', payload: { count: 0 } }).then(done, done);`);
    await openView(session, '队列');
    await waitFor('the seeded job', () => session.execute(`return !!document.querySelector('[data-job-id="done"]')`));
    await session.execute(`document.querySelector('[data-job-id="done"] button[data-action="log"]').click()`);
    const box = await waitFor('the error of 查看日志', () => errorBox(session, 'queue-action-error'));
    assert.equal(box.message, '无法打开文件管理器');
    assert.ok(box.text.includes('reveal_failed'), box.text);
    // The detail names the log, so that it can be opened by hand.
    assert.ok(box.text.includes(join(world.dataDir, 'logs', 'done.log')), box.text);
    // 打开文件夹 asks for the same through reveal_path.
    const answer = await session.executeAsync(`const done = arguments[0];
      window.__vexa.invoke('reveal_path', { path: arguments[1] }).then((value) => done({ ok: true, value }),
        (error) => done({ ok: false, error }));`.replace('arguments[1]', JSON.stringify(clip)));
    assert.equal(answer.ok, false);
    assert.equal(answer.error.code, 'reveal_failed');
    assert.equal(answer.error.message, '无法打开文件管理器');
    assert.equal(answer.error.detail.split('\n')[0], clip);
    await screenshotsBothThemes(session, 'reveal-failed');
  });

  await t.test('the tray\'s 打开下载目录 shows the failure in a message box over the window', async () => {
    await world.sql(`INSERT INTO settings (key, value, updated_at) VALUES ('downloadDir', ?, 0)`, [JSON.stringify(downloads)]);
    const before = await visibleWindows(TITLE);
    await world.clickTray('打开下载目录');
    const box = await newWindow(TITLE, before);
    const shown = await messageBox(world);
    assert.equal(shown.texts[0], '无法打开下载目录');
    assert.match(shown.texts[1], /^无法打开文件管理器\n/);
    assert.deepEqual(shown.buttons, ['确定']);
    await screenGrab('tray-open-download-dir-failed');
    await pressKeysIn(box, 'Escape');
    await waitFor('the message box to close', async () => !(await visibleWindows(TITLE)).includes(box));
    await waitFor('the failure on standard error', () => world.stderr().includes('open download dir failed: 无法打开文件管理器'));
  });

  await t.test('the update dialog holds the keyboard while open and hands it back on Escape', async () => {
    await openView(session, '新建下载');
    await waitFor('the link field', () => session.execute(`return !!document.querySelector('#media-url')`));
    await session.execute(`document.querySelector('#media-url').focus()`);
    const release = {
      version: '99.0.0', notes: '本地测试版本', publishedAt: null, mandatory: false, minSupported: '', etag: '',
      asset: { name: 'setup', size: 1000, sha256: 'a'.repeat(64), url: 'https://127.0.0.1:9/setup' },
    };
    await session.executeAsync(`const [payload, done] = arguments;
      window.__vexa.invoke('plugin:test|emit', { event: 'app-update://available', payload }).then(done, done);`, [release]);
    const opened = await waitFor('the dialog to take the focus', async () => {
      const place = await focusPlace(session);
      return place.startsWith('dialog:') ? place : null;
    });
    assert.equal(opened, 'dialog:0');

    // Its three buttons (×, 稍后, 立即更新) in turn, then round again; backwards too.
    const seen = [];
    for (let i = 0; i < 6; i += 1) {
      await pressInPage(session, TAB);
      seen.push(await focusPlace(session));
    }
    assert.deepEqual(seen, ['dialog:1', 'dialog:2', 'dialog:0', 'dialog:1', 'dialog:2', 'dialog:0']);
    await session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [
      { type: 'keyDown', value: SHIFT }, { type: 'keyDown', value: TAB }, { type: 'keyUp', value: TAB },
      { type: 'keyUp', value: SHIFT }] }] });
    assert.equal(await focusPlace(session), 'dialog:2');
    await screenshotsBothThemes(session, 'update-dialog-focus');

    await pressInPage(session, ESCAPE);
    await waitFor('the dialog to close', () => session.execute(`return !document.querySelector('[role="dialog"]')`));
    assert.equal(await waitFor('the focus back', async () => {
      const place = await focusPlace(session);
      return place === 'page:media-url' ? place : null;
    }), 'page:media-url');
  });
});
