// The settings view in the real window against the real back end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, World, messageBox, newWindow, pressKeysIn, screenGrab, visibleWindows, waitFor, waitForEqual, resizeWindow } from './lib/harness.mjs';

const TEMPLATE_ERROR = '输出模板必须包含 %(ext)s，否则无法确定文件扩展名';

// Page helpers: fields are set the way typing or choosing does it, so the
// view's own input and change handlers run.
const page = (session) => ({
  openSettings: () =>
    session.execute(`[...document.querySelectorAll('nav button')].find((b) => b.textContent.includes('设置')).click();`),
  loaded: () =>
    waitFor('the settings form', () =>
      session.execute(`const dir = document.getElementById('settings-download-dir');
        return !!dir && dir.value !== '';`)),
  set: (id, value) =>
    session.execute(
      `const [id, value] = arguments; const field = document.getElementById(id);
       field.value = value;
       field.dispatchEvent(new Event(field.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`,
      [id, value],
    ),
  value: (id) => session.execute('return document.getElementById(arguments[0]).value', [id]),
  values: (ids) => session.execute('return arguments[0].map((id) => document.getElementById(id).value)', [ids]),
  text: (testId) =>
    session.execute(`const el = document.querySelector('[data-testid="' + arguments[0] + '"]');
      return el ? el.textContent.replace(/\\s+/g, ' ').trim() : null;`, [testId]),
  // Clicked from a timer, so a confirmation it opens does not hold the script.
  click: (testId) =>
    session.execute(`const el = document.querySelector('[data-testid="' + arguments[0] + '"]');
      if (!el || el.disabled) return false; setTimeout(() => el.click(), 0); return true;`, [testId]),
  light: () => session.execute("return document.documentElement.classList.contains('light')"),
});

async function restart(world, session) {
  await world.quitSession(session);
  const next = await world.session();
  await resizeWindow(next, { width: 940, height: 620 });
  return next;
}

async function storedRows(world) {
  return Object.fromEntries(await world.sql('SELECT key, value FROM settings ORDER BY key'));
}

test('the settings view edits, saves, checks and resets the settings', { timeout: 180_000 }, async (t) => {
  const world = await World.create('settings-view');
  t.after(() => world.cleanup());
  // The reset's question is read back through the accessibility bus.
  world.env.NO_AT_BRIDGE = '0';
  // What detect_system_proxy finds; a closed local port, so nothing leaves the machine.
  world.env.https_proxy = 'http://vexa-user:s3cret-pass@127.0.0.1:9';
  const videos = join(world.root, 'Videos');
  mkdirSync(videos);
  mkdirSync(join(world.env.HOME, 'Downloads'));

  let session = await world.session();
  await resizeWindow(session, { width: 940, height: 620 });
  let view = page(session);
  await view.openSettings();
  await view.loaded();

  await t.test('the proxy mode "system" shows the detected proxy without its credentials', async () => {
    await waitForEqual('the proxy mode', () => view.value('settings-proxy-mode'), 'system');
    const shown = await waitFor('the detection', async () => {
      const text = await view.text('system-proxy');
      return text && !text.includes('正在检测') ? text : null;
    });
    assert.equal(shown, '检测到系统代理：http://127.0.0.1:9');
    await waitFor('the tool rows', async () => !(await view.text('engine-badge')).includes('检测中'));
    writeFileSync(join(ARTIFACTS, 'settings-940x620-dark.png'), await session.screenshot());
  });

  await t.test('"检测" answers for a real and for a bogus ffmpeg', async () => {
    await view.set('settings-ffmpeg-path', '/usr/bin/ffmpeg');
    await view.click('ffmpeg-check');
    const real = await waitFor('the check', () => view.text('ffmpeg-check-result'));
    assert.match(real, /^ffmpeg 可用 · \S+\/usr\/bin\/ffmpeg$/);

    const bogus = join(world.root, 'not-ffmpeg');
    writeFileSync(bogus, '#!/bin/sh\necho nope\nexit 1\n');
    chmodSync(bogus, 0o755);
    await view.set('settings-ffmpeg-path', bogus);
    await waitForEqual('the earlier answer to go with the edit', () => view.text('ffmpeg-check-result'), null);
    await view.click('ffmpeg-check');
    const failed = await waitFor('the check', () => view.text('ffmpeg-check-result'));
    assert.match(failed, /^ffmpeg 不可用/);
    await view.set('settings-ffmpeg-path', '');
  });

  await t.test('an output template without %(ext)s is refused and nothing stored changes', async () => {
    const before = await storedRows(world);
    const template = await view.value('settings-output-template');
    await view.set('settings-output-template', '%(title)s');
    assert.equal(await view.click('settings-save'), true);
    assert.equal(await waitFor('the error banner', () => view.text('settings-error')), TEMPLATE_ERROR);
    assert.equal(await view.value('settings-output-template'), '%(title)s');
    assert.deepEqual(await storedRows(world), before);
    await view.set('settings-output-template', template);
  });

  await t.test('a saved form is stored, and the theme applies only after saving', async () => {
    await view.set('settings-download-dir', videos);
    await view.set('settings-concurrency', '3');
    await view.set('settings-default-preset', 'audio');
    await view.set('settings-theme', 'light');
    await view.set('settings-proxy-mode', 'none');
    assert.equal(await view.light(), false);
    assert.equal(await view.click('settings-save'), true);
    assert.equal(await waitFor('the saved banner', () => view.text('settings-saved')), '设置已保存');
    assert.equal(await view.text('settings-error'), null);
    await waitForEqual('the light theme', () => view.light(), true);
    const rows = await storedRows(world);
    assert.equal(JSON.parse(rows.downloadDir), videos);
    assert.equal(rows.concurrency, '3');
    assert.equal(JSON.parse(rows.defaultPreset), 'audio');
    assert.equal(JSON.parse(rows.theme), 'light');
    assert.equal(JSON.parse(rows.proxyMode), 'none');
    // Save stays off until the next edit.
    await waitForEqual('保存设置 to be off', () => session.execute(`return document.querySelector('[data-testid="settings-save"]').disabled`), true);
    assert.equal(await view.click('settings-save'), false);
    await session.execute('document.querySelector(\'[data-testid="settings-view"]\').scrollTop = 0');
    writeFileSync(join(ARTIFACTS, 'settings-940x620-light.png'), await session.screenshot());
  });

  const fields = ['settings-download-dir', 'settings-concurrency', 'settings-default-preset', 'settings-theme', 'settings-proxy-mode'];

  await t.test('a restart shows the saved values', async () => {
    session = await restart(world, session);
    view = page(session);
    await view.openSettings();
    await view.loaded();
    await waitForEqual('the saved values', () => view.values(fields), [videos, '3', 'audio', 'light', 'none']);
    await waitForEqual('the light theme', () => view.light(), true);
  });

  await t.test('an unsaved edit is lost when the store reloads', async () => {
    await view.set('settings-concurrency', '5');
    await waitForEqual('保存设置 to be on', () => session.execute('return !document.querySelector(\'[data-testid="settings-save"]\').disabled'), true);
    await session.execute('location.reload()');
    await waitFor('the page again', () =>
      session.execute("return document.readyState === 'complete' && !!window.__vexa && document.querySelector('#app').children.length > 0"));
    await view.openSettings();
    await view.loaded();
    await waitForEqual('the stored concurrency', () => view.value('settings-concurrency'), '3');
  });

  await t.test('reset restores the defaults only after the confirmation', async () => {
    // The question is a message box of the program, over the window, answered with its keys.
    const before = await visibleWindows('Vexa GUI');
    await view.click('settings-reset');
    const box = await newWindow('Vexa GUI', before);
    assert.deepEqual(await messageBox(world), {
      texts: ['确定恢复默认设置吗？下载目录、并发数、代理和主题都会重置。'],
      buttons: ['取消', '恢复默认'],
    });
    await screenGrab('settings-reset-confirm');
    await pressKeysIn(box, 'Escape');
    await waitFor('the question to close', async () => !(await visibleWindows('Vexa GUI')).includes(box));
    assert.deepEqual(await view.values(fields), [videos, '3', 'audio', 'light', 'none']);

    await view.click('settings-reset');
    await pressKeysIn(await newWindow('Vexa GUI', before), 'Return');
    await waitFor('the saved banner', () => view.text('settings-saved'));
    await waitForEqual('the defaults', () => view.values(fields), [join(world.env.HOME, 'Downloads'), '2', 'best', 'dark', 'system']);
    await waitForEqual('the dark theme', () => view.light(), false);
    assert.deepEqual(await storedRows(world), {});
    const shown = await waitFor('the detection', async () => {
      const text = await view.text('system-proxy');
      return text && !text.includes('正在检测') ? text : null;
    });
    assert.equal(shown, '检测到系统代理：http://127.0.0.1:9');
  });
});
