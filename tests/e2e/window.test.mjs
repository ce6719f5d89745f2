// The real window, driven through WebKitWebDriver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openedPath, resizeWindow, World, ARTIFACTS, waitFor } from './lib/harness.mjs';
import { invoke, openView } from './lib/jobs.mjs';
import { afterFrames } from './lib/person.mjs';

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

// The window decides a page's navigations in the order they are asked for:
// once a frame's inline document, asked for after them, has loaded (it may
// load), the navigations before it have been let through or refused.
const AFTER_THE_NAVIGATIONS = `const done = arguments[0];
  const frame = document.createElement('iframe');
  frame.srcdoc = '<p>later</p>';
  frame.addEventListener('load', () => { frame.remove(); done(null); }, { once: true });
  document.body.append(frame);`;

test('the window serves the page and its commands', { timeout: 300_000 }, async (t) => {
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
    // A last event sent after the burst: once each listener has it, a repeated or
    // lost one of the burst would have shown.
    const last = { last: true };
    const received = await session.executeAsync(
      `const [payloads, last, done] = arguments;
       const seen = [[], []];
       const ended = [false, false];
       Promise.all([0, 1].map((i) => window.__vexa.listen('test:burst', (e) => {
         if (e.payload.last) ended[i] = true; else seen[i].push(e.payload);
         if (ended[0] && ended[1]) done(seen);
       })))
         .then(() => window.__vexa.invoke('plugin:test|emit', { event: 'test:burst', payloads }))
         .then(() => window.__vexa.invoke('plugin:test|emit', { event: 'test:burst', payload: last }));`,
      [payloads, last],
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
    await resizeWindow(session, { width: 940, height: 620 });
    const layout = await session.execute(`
      const root = document.documentElement;
      return { scrolls: root.scrollHeight > root.clientHeight || root.scrollWidth > root.clientWidth,
               text: document.body.innerText };`);
    assert.equal(layout.scrolls, false);
    // The status bar shows the real environment report, not the offline texts.
    assert.doesNotMatch(layout.text, /未连接到桌面程序/);
    assert.match(layout.text, /并发：2/);
    writeFileSync(join(ARTIFACTS, 'window-940x620.png'), await session.screenshot());
    await resizeWindow(session, { width: 1100, height: 720 });
    writeFileSync(join(ARTIFACTS, 'window-1100x720.png'), await session.screenshot());
  });

  await t.test('the page cannot be replaced, and a message without the bridge token is refused', async () => {
    await session.execute("location.href = 'data:text/html,<script>window.stolen = 1</script>'");
    await session.execute(`const frame = document.createElement('iframe');
      frame.id = 'foreign'; frame.src = 'data:text/html,<p>foreign</p>'; document.body.append(frame);`);
    await session.executeAsync(AFTER_THE_NAVIGATIONS);
    assert.match(await session.url(), /^vexa:\/\/app\//);
    assert.equal(await session.execute('return window.stolen === undefined && !!window.__vexa'), true);
    // The window answers a post with the rejection's message, the JSON envelope.
    const forged = await session.executeAsync(
      `const done = arguments[0];
       window.webkit.messageHandlers.vexa.postMessage(JSON.stringify({ cmd: 'app_info', args: {} }))
         .then((reply) => done('resolved ' + String(reply)), (error) => done(JSON.parse(error.message)));`,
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
       Promise.all(all.map((m) => port.postMessage(m).then((r) => 'resolved ' + String(r), (e) => JSON.parse(e.message)))).then(done);`,
      [MALFORMED],
    );
    assert.equal(raw.length, MALFORMED.length + 5);
    for (const [i, answer] of raw.entries()) assert.deepEqual(answer, refusal, `message ${i}`);

    // Well-formed envelopes whose arguments have the wrong shape.
    const nested = (levels) => JSON.parse('{"a":'.repeat(levels) + '1' + '}'.repeat(levels));
    const deep = nested(500);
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
      ['validate_ffmpeg', { path: nested(100) },
        'invalid args `path` for command `validate_ffmpeg`: invalid type: map, expected a string'],
      ['validate_ffmpeg', { path: deep },
        'invalid args `path` for command `validate_ffmpeg`: nested deeper than 128 levels'],
      ['validate_ffmpeg', 'not an object',
        'invalid args for command `validate_ffmpeg`: invalid type: string "not an object", expected an arguments object'],
      ['reset_settings', 5,
        'invalid args for command `reset_settings`: invalid type: integer `5`, expected an arguments object'],
      [5, {}, 'Command 5 not found'],
    ];
    // The window's own commands take an arguments object as the others do.
    const shapes = [[5, 'integer `5`'], ['s', 'string "s"'], [[1], 'sequence'], [true, 'boolean `true`'], [false, 'boolean `false`']];
    for (const cmd of ['plugin:path|download_dir', 'plugin:event|listen', 'plugin:event|unlisten', 'plugin:dialog|open', 'plugin:test|emit']) {
      for (const [args, found] of shapes)
        cases.push([cmd, args, `invalid args for command \`${cmd}\`: invalid type: ${found}, expected an arguments object`]);
    }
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
         Promise.all(list.map((m) => port.postMessage(m).then((r) => 'resolved ' + String(r), (e) => JSON.parse(e.message))))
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

  await t.test('a request nested a hundred thousand levels deep is refused and the program stays up', async () => {
    // The page's own bridge, token and all, posts a text too deep for JSON.stringify to make.
    const answers = await session.executeAsync(
      `const done = arguments[0];
       const stringify = JSON.stringify;
       const deep = '['.repeat(100000) + ']'.repeat(100000);
       JSON.stringify = (value, ...rest) => value && value.args && value.args.deep
         ? stringify(value).replace(stringify(value.args), '{"' + value.args.deep + '":' + deep + '}')
         : stringify(value, ...rest);
       const ask = (cmd, key) => window.__vexa.invoke(cmd, { deep: key }).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
       Promise.all([ask('validate_ffmpeg', 'path'), ask('enqueue_job', 'request'), ask('app_info', 'x')])
         .finally(() => { JSON.stringify = stringify; })
         .then(done);`,
    );
    assert.deepEqual(answers, [
      { ok: false, e: 'invalid args `path` for command `validate_ffmpeg`: nested deeper than 128 levels' },
      { ok: false, e: 'invalid args `request` for command `enqueue_job`: nested deeper than 128 levels' },
      { ok: false, e: 'invalid args `x` for command `app_info`: nested deeper than 128 levels' },
    ]);
    assert.equal(world.recordedExit(), null);
    assert.deepEqual(await invoke(session, 'list_jobs', { statuses: null }), { ok: true, value: [] });
  });

  await t.test('the main frame never leaves the page, not even for about:blank', async () => {
    await session.execute('window.marker = 1; return null;');
    for (const navigate of [
      "location.href = 'about:blank'",
      "window.location.replace('about:blank')",
      "window.open('about:blank', '_self')",
    ]) {
      await session.execute(`${navigate}; return null;`);
      await session.executeAsync(AFTER_THE_NAVIGATIONS);
      assert.match(await session.url(), /^vexa:\/\/app\//, navigate);
      // The same document, not a reloaded one: the navigation was refused.
      assert.equal(await session.execute('return window.marker'), 1, navigate);
      assert.equal((await invoke(session, 'app_info')).ok, true, navigate);
    }
    assert.match(await session.execute('return document.body.innerText'), /并发：/);
    // The inline document of a frame cannot be told from the main frame's when
    // the navigation is decided; once shown in the main frame, the page comes back.
    await session.execute("location.href = 'about:srcdoc'; return null;");
    await waitFor('the page to come back', async () =>
      /^vexa:\/\/app\//.test(await session.url()) &&
      session.execute("return document.readyState === 'complete' && !!window.__vexa && document.querySelector('#app').children.length > 0"));
    assert.equal((await invoke(session, 'app_info')).ok, true);
  });

  await t.test('paths and links holding a NUL are refused before anything is written', async () => {
    const request = (fields) => ({ url: 'http://127.0.0.1:9/v', preset: 'best', outputDir: join(world.root, 'jobs'), ...fields });
    const nulPath = { code: 'invalid_output_dir', message: '下载目录不可用', detail: 'the path contains a NUL character' };
    const nulLink = { code: 'invalid_url', message: '视频链接不能包含空字符', detail: null };
    const clip = join(world.root, 'clip one.mp4');
    const before = (await invoke(session, 'get_settings')).value;
    const settingsWith = (fields) => ({ settings: { ...before, ...fields } });
    const pathError = (code, message) => ({ code, message, detail: 'the path contains a NUL character' });
    const textError = (code, message) => ({ code, message, detail: null });
    const cases = [
      ['enqueue_job', { request: request({ outputDir: join(world.root, 'nul\u0000tail') }) }, nulPath],
      ['enqueue_job', { request: request({ url: 'http://127.0.0.1:9/a\u0000b', outputDir: join(world.root, 'unused') }) }, nulLink],
      ['enqueue_jobs', { requests: [request({ url: '\u0000' })] }, nulLink],
      ['enqueue_jobs', { requests: [request({ outputDir: join(world.root, 'batch\u0000') })] }, nulPath],
      ['probe_media', { url: 'http://127.0.0.1:9/a\u0000b' }, nulLink],
      ['validate_ffmpeg', { path: '/usr/bin/ffmpeg\u0000x' }, pathError('invalid_ffmpeg_path', 'ffmpeg 路径不可用')],
      ['reveal_path', { path: `${clip}\u0000x` }, textError('path_missing', '文件或目录不存在')],
      ['reveal_job_log', { id: 'a\u0000b' }, { code: 'log_missing', message: '该任务还没有日志', detail: 'not a job id' }],
      ['save_settings', settingsWith({ downloadDir: join(world.root, 'dl\u0000x') }), pathError('invalid_download_dir', '下载目录不可用')],
      ['save_settings', settingsWith({ ffmpegPath: '/usr/bin/ffmpeg\u0000' }), pathError('invalid_ffmpeg_path', 'ffmpeg 路径不可用')],
      ['save_settings', settingsWith({ cookiesFile: `${clip}\u0000` }), pathError('invalid_cookies_file', 'Cookie 文件路径不可用')],
      ['save_settings', settingsWith({ outputTemplate: '%(title)s\u0000.%(ext)s' }), textError('invalid_output_template', '输出模板不能包含空字符')],
      ['save_settings', settingsWith({ proxyMode: 'manual', proxy: 'http://127.0.0.1:8\u0000080' }), textError('invalid_proxy', '代理地址不能包含空字符')],
      ['save_settings', settingsWith({ cookiesFromBrowser: 'firefox\u0000' }), textError('invalid_cookies_from_browser', '浏览器 Cookie 来源不能包含空字符')],
      ['save_settings', settingsWith({ rateLimit: '1M\u0000' }), textError('invalid_rate_limit', '限速不能包含空字符')],
      ['save_settings', settingsWith({ impersonate: 'chrome\u0000' }), textError('invalid_impersonate', '伪装目标不能包含空字符')],
      ['save_settings', settingsWith({ newDownloadShortcut: 'Ctrl+Alt+\u0000' }), textError('invalid_shortcut', '快捷键不能包含空字符')],
      // Texts every download passes to yt-dlp: over their limits they would fail each run.
      ['save_settings', settingsWith({ impersonate: 'i'.repeat(200 * 1024) }), textError('invalid_impersonate', '伪装目标过长，最多 256 字节')],
      ['save_settings', settingsWith({ cookiesFile: `/${'c'.repeat(99999)}` }), textError('invalid_cookies_file', 'Cookie 文件路径过长，最多 4096 字节')],
    ];
    const openedBefore = opened().length;
    for (const [cmd, args, error] of cases) {
      assert.deepEqual(await invoke(session, cmd, args), { ok: false, error }, `${cmd} ${JSON.stringify(args).slice(0, 120)}`);
    }
    // A thumbnail link with a NUL is no image link at all.
    assert.deepEqual(await invoke(session, 'get_thumbnail', { url: 'http://127.0.0.1:9/a\u0000.jpg' }), { ok: true, value: null });

    for (const name of ['nul', 'unused', 'jobs', 'batch', 'dl']) assert.equal(existsSync(join(world.root, name)), false, name);
    assert.deepEqual(await invoke(session, 'list_jobs', { statuses: null }), { ok: true, value: [] });
    assert.deepEqual((await invoke(session, 'get_settings')).value, before);
    assert.equal(opened().length, openedBefore, 'nothing was revealed');
  });

  await t.test('app_quit ends the program with code 0', async () => {
    try {
      await session.execute(`window.__vexa.invoke('app_quit', {}); return null;`);
    } catch {
      // The program may end before the driver has its answer.
    }
    assert.equal(await world.exitStatus(), '0');
  });
});

// Every view fills the area between the header and the status bar, whatever
// was shown before it: a view taller than that area is cut off unscrollable,
// and a job list that thinks it is as tall as its rows draws every row.
const VIEW_SIZE = `
const section = document.querySelector('main > section');
const area = section.getBoundingClientRect().height;
// The view's own box and what holds it: the tallest of them is the view.
const boxes = [...section.querySelectorAll(':scope > *, :scope > * > *')];
const view = Math.max(...boxes.map((box) => box.getBoundingClientRect().height));
return { area: Math.round(area), view: Math.round(view),
         rows: document.querySelectorAll('[data-testid="history-row"], [data-testid="queue-row"]').length };`;

test('every view fills its area and the job lists draw only the rows in sight', { timeout: 300_000 }, async (t) => {
  const world = await World.create('view-sizes');
  t.after(() => world.cleanup());
  // A first start makes the database; the jobs go in while the program is stopped.
  await world.quitSession(await world.session());
  await world.sql(`WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)
    INSERT INTO jobs (id, url, title, preset, output_dir, status, created_at, finished_at)
    SELECT printf('job-%03d', i), printf('http://127.0.0.1:9/v/%d', i), printf('视频 %d', i), 'best', '/tmp',
           CASE WHEN i % 5 = 0 THEN 'failed' ELSE 'completed' END, i, i + 1 FROM n`);

  const session = await world.session();
  const labels = ['历史', '新建下载', '队列', '设置', '历史', '队列', '新建下载', '设置', '队列', '历史'];
  for (const label of labels) {
    await openView(session, label);
    await waitFor(`the ${label} view`, () => session.execute(
      `return !!document.querySelector('main > section') && document.querySelector('nav [aria-current="page"]')?.textContent.includes(arguments[0])`, [label]));
    // A job list is measured once it shows its rows.
    if (label === '历史' || label === '队列') {
      await waitFor(`the rows of ${label}`, () => session.execute(
        `return document.querySelectorAll('[data-testid="history-row"], [data-testid="queue-row"]').length > 0`));
    }
    await afterFrames(session);
    const { area, view, rows } = await session.execute(VIEW_SIZE);
    assert.equal(view, area, `${label} is ${view} px high in an area of ${area} px`);
    assert.ok(rows <= 30, `${label} drew ${rows} job rows`);
  }
  await session.end();
});
