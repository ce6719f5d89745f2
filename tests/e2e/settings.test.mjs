// Saving and resetting the settings in the real program: the global shortcut
// is registered before anything is stored, and a refused one changes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { World, waitFor, pressKeys, grabKey } from './lib/harness.mjs';
import { invoke } from './lib/jobs.mjs';

test('the shortcut of a save takes effect at once; a refused one changes nothing', { timeout: 300_000 }, async (t) => {
  const world = await World.create('settings-shortcut');
  t.after(() => world.cleanup());
  const session = await world.session();
  await session.executeAsync(
    `const done = arguments[0];
     window.navigations = [];
     window.__vexa.listen('app:navigate', (e) => window.navigations.push(e.payload)).then(() => done(null));`,
  );
  const navigations = () => session.execute('return window.navigations.length');
  // Presses `dead` keys that must do nothing, then `live`, and waits for exactly one more navigation:
  // X delivers the presses in order, so the dead ones were seen before the live one counted.
  const pressAndCount = async (dead, live) => {
    const before = await navigations();
    for (const keys of dead) await pressKeys(keys);
    await pressKeys(live);
    await waitFor(`the navigation of ${live}`, async () => (await navigations()) > before);
    assert.equal(await navigations(), before + 1, `one of ${dead.join(', ')} still fires`);
  };

  const current = await invoke(session, 'get_settings');
  assert.equal(current.ok, true);
  const settings = { ...current.value, downloadDir: `${world.root}/downloads` };

  await t.test('a saved shortcut fires', async () => {
    const saved = await invoke(session, 'save_settings', { settings: { ...settings, newDownloadShortcut: ' Ctrl+Alt+N ' } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.equal(saved.value.newDownloadShortcut, 'Ctrl+Alt+N');
    await pressAndCount([], 'ctrl+alt+n');
  });

  await t.test('a combination another program holds is refused and nothing changes', async () => {
    assert.equal(await grabKey(world, 'h', 'Control', 'Mod1'), 'grabbed');
    const before = await world.sql('SELECT key, value, updated_at FROM settings ORDER BY key');
    const refused = await invoke(session, 'save_settings', {
      settings: { ...settings, newDownloadShortcut: 'Ctrl+Alt+H', theme: 'light' },
    });
    assert.equal(refused.ok, false);
    assert.equal(refused.error.code, 'invalid_shortcut');
    assert.equal(refused.error.message, '快捷键 Ctrl+Alt+H 无法注册，可能写法不支持或已被其他程序占用');
    assert.deepEqual(await world.sql('SELECT key, value, updated_at FROM settings ORDER BY key'), before);
    await pressAndCount([], 'ctrl+alt+n');
  });

  await t.test('a new shortcut fires and the old one no longer does', async () => {
    const saved = await invoke(session, 'save_settings', { settings: { ...settings, newDownloadShortcut: 'Ctrl+Alt+M' } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await pressAndCount(['ctrl+alt+n'], 'ctrl+alt+m');
  });

  await t.test('reset leaves no shortcut registered', async () => {
    const reset = await invoke(session, 'reset_settings');
    assert.equal(reset.ok, true);
    assert.equal(reset.value.newDownloadShortcut, null);
    assert.equal(reset.value.concurrency, 2);
    assert.deepEqual(await world.sql('SELECT COUNT(*) FROM settings'), [[0]]);
    // Register a fresh one to have something that fires after the dead presses.
    const saved = await invoke(session, 'save_settings', { settings: { ...settings, newDownloadShortcut: 'Ctrl+Alt+K' } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    // Nothing was left grabbed by the reset: the old combinations stay dead.
    await pressAndCount(['ctrl+alt+m', 'ctrl+alt+n'], 'ctrl+alt+k');
  });

  await t.test('detect_system_proxy answers null when the system names no proxy', async () => {
    assert.deepEqual(await invoke(session, 'detect_system_proxy'), { ok: true, value: null });
  });
});
