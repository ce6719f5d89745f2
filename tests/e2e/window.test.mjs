// The real window, driven through WebKitWebDriver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openedPath, World, ARTIFACTS, waitFor } from './lib/harness.mjs';

const invoke = (session, cmd, args = {}) =>
  session.executeAsync(
    `const [cmd, args, done] = arguments;
     window.__vexa.invoke(cmd, args).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    [cmd, args],
  );

// Messages of the wrong shape, none of them carrying the bridge token.
const MALFORMED = [
  '{"token":1}',
  '{"token":1,"cmd":"app_info"}',
  '{"token":null,"cmd":"app_info"}',
  '{"token":{"a":1},"cmd":"app_info"}',
  '{"token":["x"],"cmd":"app_info","args":{}}',
  '{"token":"0123","cmd":"app_info"}',
  '{"cmd":"app_info","args":{}}',
  '{"cmd":5}',
  '{"token":"a","token":"b"}',
  'not json',
  '',
  '[]',
  '"app_info"',
  'null',
  '{"token":"x","cmd":"app_info"} trailing',
  '\ud800',
];

test('the window serves the page and its commands', { timeout: 120_000 }, async (t) => {
  const world = await World.create('window');
  t.after(() => world.cleanup());
  const opened = world.installFakeFileManager();
  const session = await world.session();

  await t.test('window "Vexa GUI" at 1100 x 720 on our own origin', async () => {
    assert.equal(await session.title(), 'Vexa GUI');
    const rect = await session.windowRect();
    assert.equal(rect.width, 1100);
    assert.equal(rect.height, 720);
    assert.match(await session.url(), /^vexa:\/\/app\//);
  });

  await t.test('app_info answers from the page', async () => {
    const answer = await invoke(session, 'app_info');
    assert.deepEqual(answer, {
      ok: true,
      value: { version: '0.2.1', channel: 'stable', endpoint: '' },
    });
  });

  await t.test('an unknown command is rejected by name', async () => {
    assert.deepEqual(await invoke(session, 'nope'), { ok: false, error: 'Command nope not found' });
    assert.deepEqual(await invoke(session, 'APP_INFO'), { ok: false, error: 'Command APP_INFO not found' });
  });

  await t.test('argument errors and AppErrors reach the page whole', async () => {
    assert.deepEqual(await invoke(session, 'validate_ffmpeg'), {
      ok: false,
      error: 'invalid args `path` for command `validate_ffmpeg`: command validate_ffmpeg missing required key path',
    });
    const blank = await invoke(session, 'validate_ffmpeg', { path: '   ' });
    assert.deepEqual(blank, {
      ok: false,
      error: { code: 'invalid_ffmpeg_path', detail: null, message: '请输入 ffmpeg 路径' },
    });
    assert.deepEqual(Object.keys(blank.error), ['code', 'detail', 'message']);
    const folder = await invoke(session, 'validate_ffmpeg', { path: world.root });
    assert.equal(folder.ok, true);
    assert.equal(folder.value.available, false);
    assert.equal(folder.value.note, '设置中的 ffmpeg 路径不存在，请重新选择');
  });

  await t.test('an event sent from a worker thread reaches a page listener', async () => {
    const payload = { text: '引号 " 反斜杠 \\ </script>', n: 1.5 };
    const received = await session.executeAsync(
      `const [payload, done] = arguments;
       window.__vexa.listen('test:event', (e) => done(e)).then(
         () => window.__vexa.invoke('plugin:test|emit', { event: 'test:event', payload }));`,
      [payload],
    );
    assert.deepEqual(received, { event: 'test:event', payload });
  });

  await t.test('events sent together reach each listener once each and in order', async () => {
    const payloads = Array.from({ length: 200 }, (_, n) => ({ n, text: `事件 ${n}` }));
    const received = await session.executeAsync(
      `const [payloads, done] = arguments;
       const seen = [[], []];
       const finish = () => { if (seen[0].length >= payloads.length && seen[1].length >= payloads.length) done(seen); };
       Promise.all([0, 1].map((i) => window.__vexa.listen('test:burst', (e) => { seen[i].push(e.payload); finish(); })))
         .then(() => window.__vexa.invoke('plugin:test|emit', { event: 'test:burst', payloads }))
         .then(() => setTimeout(() => done(seen), 2000));`,
      [payloads],
    );
    assert.deepEqual(received, [payloads, payloads]);
  });

  await t.test('reveal_path shows a file in its folder and never opens the file itself', async () => {
    const clip = join(world.root, 'clip one.mp4');
    writeFileSync(clip, 'not really a video');
    assert.deepEqual(await invoke(session, 'reveal_path', { path: clip }), { ok: true, value: null });
    // No file manager answers ShowItems on the test bus: its folder opens instead.
    const [uri] = await waitFor('the file manager', async () => (opened().length ? opened() : null));
    assert.equal(openedPath(uri), world.root);
    assert.deepEqual(await invoke(session, 'reveal_path', { path: join(world.root, 'gone.mp4') }), {
      ok: false,
      error: { code: 'path_missing', detail: null, message: '文件或目录不存在' },
    });
  });

  await t.test('shell commands outside the page grant are refused', async () => {
    assert.deepEqual(await invoke(session, 'plugin:window|close'), {
      ok: false,
      error: 'Command plugin:window|close not allowed by ACL',
    });
  });

  await t.test('the shell renders from the real back end without a document scroll bar', async () => {
    await waitFor('the environment report', async () =>
      session.execute("return !document.body.innerText.includes('检测中')"));
    await session.setWindowRect({ width: 940, height: 620 });
    await waitFor('the window to shrink', async () => (await session.windowRect()).width === 940);
    const layout = await session.execute(`
      const root = document.documentElement;
      return { scrolls: root.scrollHeight > root.clientHeight || root.scrollWidth > root.clientWidth,
               text: document.body.innerText };`);
    assert.equal(layout.scrolls, false);
    // The status bar shows the real environment report, not the offline texts.
    assert.doesNotMatch(layout.text, /未连接到桌面程序/);
    assert.match(layout.text, /并发：2/);
    writeFileSync(join(ARTIFACTS, 'window-940x620.png'), await session.screenshot());
    await session.setWindowRect({ width: 1100, height: 720 });
    writeFileSync(join(ARTIFACTS, 'window-1100x720.png'), await session.screenshot());
  });

  await t.test('the page cannot be replaced, and a message without the bridge token is refused', async () => {
    await session.execute("location.href = 'data:text/html,<script>window.stolen = 1</script>'");
    await session.execute(`const frame = document.createElement('iframe');
      frame.id = 'foreign'; frame.src = 'data:text/html,<p>foreign</p>'; document.body.append(frame);`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.match(await session.url(), /^vexa:\/\/app\//);
    assert.equal(await session.execute('return window.stolen === undefined && !!window.__vexa'), true);
    const forged = await session.executeAsync(
      `const done = arguments[0];
       window.webkit.messageHandlers.vexa.postMessage(JSON.stringify({ cmd: 'app_info', args: {} }))
         .then((reply) => done(JSON.parse(reply)), (error) => done(String(error)));`,
    );
    assert.deepEqual(forged, { ok: false, error: 'Command not allowed by ACL' });
  });

  await t.test('malformed messages from the page or a foreign frame leave the program up', async () => {
    const refusal = { ok: false, error: 'Command not allowed by ACL' };
    // Raw messages without the bridge token: wrong types, not JSON, huge, deeply nested, missing fields.
    const raw = await session.executeAsync(
      `const [messages, done] = arguments;
       const port = window.webkit.messageHandlers.vexa;
       const all = [...messages, '['.repeat(200000), '{"cmd":"app_info","pad":"' + 'x'.repeat(17 * 1024 * 1024) + '"}', 5, { token: 1 }, null];
       Promise.all(all.map((m) => port.postMessage(m).then((r) => JSON.parse(r), (e) => 'threw ' + String(e)))).then(done);`,
      [MALFORMED],
    );
    assert.equal(raw.length, MALFORMED.length + 5);
    for (const [i, answer] of raw.entries()) assert.deepEqual(answer, refusal, `message ${i}`);

    // Well-formed envelopes whose arguments have the wrong shape.
    const deep = JSON.parse('{"a":'.repeat(500) + '1' + '}'.repeat(500));
    const cases = [
      ['plugin:dialog|open', { options: { directory: 1 } },
        'invalid args `options` for command `plugin:dialog|open`: invalid type: integer `1`, expected a boolean'],
      ['plugin:dialog|open', { options: 'folder' },
        'invalid args `options` for command `plugin:dialog|open`: invalid type: string "folder", expected an options object'],
      ['plugin:dialog|open', { options: { filters: [{ name: 5 }] } },
        'invalid args `options` for command `plugin:dialog|open`: invalid type: integer `5`, expected a string'],
      ['plugin:dialog|open', { options: { title: ['x'] } },
        'invalid args `options` for command `plugin:dialog|open`: invalid type: sequence, expected a string'],
      ['plugin:test|emit', { event: 5 },
        'invalid args `event` for command `plugin:test|emit`: invalid type: integer `5`, expected a string'],
      ['validate_ffmpeg', { path: deep },
        'invalid args `path` for command `validate_ffmpeg`: invalid type: map, expected a string'],
      ['validate_ffmpeg', 'not an object',
        'invalid args `path` for command `validate_ffmpeg`: command validate_ffmpeg missing required key path'],
      [5, {}, 'Command 5 not found'],
    ];
    for (const [cmd, args, error] of cases) {
      assert.deepEqual(await invoke(session, cmd, args), { ok: false, error }, `${cmd} ${JSON.stringify(args).slice(0, 60)}`);
    }

    // A sandboxed frame has the message port but not the token.
    await session.execute(
      `const [messages] = arguments;
       window.frameAnswers = null;
       window.addEventListener('message', (event) => { window.frameAnswers = JSON.parse(event.data); });
       const frame = document.createElement('iframe');
       frame.setAttribute('sandbox', 'allow-scripts');
       frame.srcdoc = '<script>(' + String((list) => {
         const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vexa;
         if (!port) { parent.postMessage(JSON.stringify('no port'), '*'); return; }
         Promise.all(list.map((m) => port.postMessage(m).then((r) => JSON.parse(r), (e) => 'threw ' + String(e))))
           .then((answers) => parent.postMessage(JSON.stringify(answers), '*'));
       }) + ')(' + JSON.stringify(messages) + ')<\/script>';
       document.body.append(frame);
       return null;`,
      [MALFORMED],
    );
    const fromFrame = await waitFor('the frame to post', () => session.execute('return window.frameAnswers'));
    assert.equal(fromFrame.length, MALFORMED.length, JSON.stringify(fromFrame));
    for (const answer of fromFrame) assert.deepEqual(answer, refusal);

    const info = await invoke(session, 'app_info');
    assert.equal(info.ok, true);
    assert.equal(info.value.channel, 'stable');
  });

  await t.test('app_quit ends the program with code 0', async () => {
    try {
      await session.execute(`window.__vexa.invoke('app_quit', {}); return null;`);
    } catch {
      // The program may end before the driver has its answer.
    }
    assert.equal(await waitFor('the exit code', () => world.recordedExit() !== null && String(world.recordedExit())), '0');
  });
});
