// What the bridge does with what it is given: a stranger's message of tens
// of thousands of keys is refused at once while the page's own calls go on,
// and half a UTF-16 surrogate pair, in a request or in what yt-dlp prints of
// a page, reads as U+FFFD instead of failing the whole request or probe.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { World, waitFor } from './lib/harness.mjs';
import { invoke } from './lib/jobs.mjs';
import { startMediaServer } from './lib/media_server.mjs';

const REFUSAL = { ok: false, error: 'Command not allowed by ACL' };
// The refusal of a stranger's message, on the page's own clock: it took
// 2.3 s for 40,000 keys on a quiet machine and 14 s under load; the window
// now answers within milliseconds, and this bound leaves room for a loaded
// machine's scheduling.
const REFUSED_WITHIN_MS = 500;
// A message of 500,000 keys (9.7 MB) held the main thread for over four
// minutes. Now the window spends a few seconds on a loaded machine carrying
// the text over from the web process (WebKit's own work, in the order the
// messages came), and the page's call after it answers with it.
const ANSWERED_BESIDE_HUGE_WITHIN_MS = 30_000;

const byTestId = (id) => `document.querySelector('[data-testid="${id}"]')`;

// Posts `count` messages of `keys` keys each without the token, one after
// the other, and answers each one's answer with the time it took (ms).
const POST_STRANGERS = `
  const [keys, count, done] = arguments;
  const body = {};
  for (let i = 0; i < keys; i++) body['key-' + i] = i;
  const text = JSON.stringify({ cmd: 'app_info', args: body });
  const port = window.webkit.messageHandlers.vexa;
  (async () => {
    const answers = [];
    for (let i = 0; i < count; i++) {
      const started = performance.now();
      const answer = await port.postMessage(text).then((r) => 'resolved ' + String(r), (e) => JSON.parse(e.message));
      answers.push({ answer, ms: performance.now() - started, bytes: text.length });
    }
    return answers;
  })().then(done, (error) => done(String(error)));`;

// A stranger's message of `keys` keys and the page's own call, posted together.
const STRANGER_BESIDE_OWN_CALL = `
  const [keys, done] = arguments;
  const body = {};
  for (let i = 0; i < keys; i++) body['key-' + i] = i;
  const text = JSON.stringify({ cmd: 'app_info', args: body });
  const started = performance.now();
  const took = (promise) => promise.then((value) => ({ ok: true, value, ms: performance.now() - started }),
                                          (error) => ({ ok: false, error, ms: performance.now() - started }));
  const stranger = took(window.webkit.messageHandlers.vexa.postMessage(text)
    .then((r) => 'resolved ' + String(r), (e) => { throw JSON.parse(e.message).error; }));
  const own = took(window.__vexa.invoke('app_info'));
  Promise.all([stranger, own]).then(done);`;

test('the bridge refuses a stranger at once and reads half a surrogate pair', { timeout: 300_000 }, async (t) => {
  const world = await World.create('bridge-messages');
  const media = await startMediaServer();
  t.after(async () => {
    await media.stop();
    await world.cleanup();
  });
  const session = await world.session();
  await waitFor('the environment report', () => session.execute("return !document.body.innerText.includes('检测中')"),
    { timeout: 60_000 });

  await t.test('a message of 40,000 keys without the token is refused within milliseconds', async () => {
    const answers = await session.executeAsync(POST_STRANGERS, [40_000, 3]);
    assert.ok(Array.isArray(answers), String(answers));
    for (const { answer } of answers) assert.deepEqual(answer, REFUSAL);
    const fastest = Math.min(...answers.map((a) => a.ms));
    t.diagnostic(`${answers[0].bytes} bytes refused in ${answers.map((a) => a.ms.toFixed(1)).join(', ')} ms`);
    assert.ok(fastest < REFUSED_WITHIN_MS, `refused after ${answers.map((a) => a.ms).join(', ')} ms`);
  });

  await t.test('the page\'s own call answers beside a stranger\'s message of 500,000 keys', async () => {
    const [stranger, own] = await session.executeAsync(STRANGER_BESIDE_OWN_CALL, [500_000]);
    t.diagnostic(`stranger refused after ${stranger.ms.toFixed(1)} ms, app_info answered after ${own.ms.toFixed(1)} ms`);
    assert.deepEqual({ ok: stranger.ok, error: stranger.error }, { ok: false, error: REFUSAL.error });
    assert.equal(own.ok, true, JSON.stringify(own));
    assert.equal(own.value.channel, 'stable');
    assert.ok(own.ms < ANSWERED_BESIDE_HUGE_WITHIN_MS, `app_info answered after ${own.ms} ms`);
  });

  await t.test('a request holding half a surrogate pair is read, U+FFFD in its place', async () => {
    const current = await invoke(session, 'get_settings');
    assert.equal(current.ok, true);
    // JSON.stringify writes the lone surrogate as the escape "\ud800".
    const saved = await session.executeAsync(
      `const [settings, done] = arguments;
       settings.newDownloadShortcut = 'Ctrl+Alt+' + String.fromCharCode(0xd800);
       window.__vexa.invoke('save_settings', { settings }).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      [current.value],
    );
    assert.equal(saved.ok, false, JSON.stringify(saved));
    assert.equal(saved.error.code, 'invalid_shortcut', JSON.stringify(saved));
    assert.match(saved.error.message, /^快捷键 Ctrl\+Alt\+\ufffd /);
    assert.deepEqual(await invoke(session, 'get_settings'), current);

    // What still cannot be read says so.
    const repeated = await session.executeAsync(
      `const done = arguments[0];
       const stringify = JSON.stringify;
       JSON.stringify = (value, ...rest) => stringify(value, ...rest).replace('"args":{', '"args":{"path":1,');
       const asked = window.__vexa.invoke('validate_ffmpeg', { path: '/usr/bin/ffmpeg' });
       JSON.stringify = stringify;
       asked.then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    );
    assert.deepEqual(repeated, { ok: false, error: 'cannot read the request: duplicate field `path`' });
  });

  await t.test('a page whose title holds half a surrogate pair is probed', async () => {
    await session.execute(
      `const input = document.querySelector('#media-url');
       input.value = arguments[0];
       input.dispatchEvent(new Event('input', { bubbles: true }));`,
      [media.url('/lone-surrogate.html')],
    );
    await waitFor('the probe button to be enabled', () =>
      session.execute(`const b = ${byTestId('probe-button')}; return !!b && !b.disabled && b.getAttribute('aria-disabled') !== 'true';`));
    await session.execute(`${byTestId('probe-button')}.click()`);
    const title = await waitFor('the title or an error', () =>
      session.execute(`const t = ${byTestId('media-title')} || ${byTestId('error-message')}; return t && t.innerText;`),
    { timeout: 120_000, interval: 250 });
    assert.equal(title, 'Half \ufffd a pair');
  });

  assert.equal(world.recordedExit(), null);
});
