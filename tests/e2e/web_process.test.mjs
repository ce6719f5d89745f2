// The window outlives its web process: killed as an out-of-memory kill or an
// engine crash would kill it, the page comes back in a new process and shows
// the back end's state; replies still on their way to the dead page are
// dropped, and the file chooser it had open closes; a process that dies
// again and again brings up the error dialog instead of a loop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { World, allWindows, messageBox, pressKeysIn, run, screenGrab, seedJobSql, visibleWindows, waitFor } from './lib/harness.mjs';
import { startMediaServer } from './lib/media_server.mjs';
import { Driver } from './lib/webdriver.mjs';

const TITLE = 'Vexa GUI';
const CHOOSER_TITLE = '选择下载目录';
// The feed trickles for about 15 s: its probes answer long after the page that asked has died.
const SLOW_FEED_RATE = 50;

// The program's descendants whose name is the web engine's page process.
function webProcesses(root) {
  const parents = new Map();
  const names = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (fields[0] === 'Z') continue;  // dead, not yet reaped
      parents.set(Number(entry), Number(fields[1]));
      names.set(Number(entry), readFileSync(`/proc/${entry}/comm`, 'utf8').trim());
    } catch {
      // The process ended while we looked.
    }
  }
  const descends = (pid) => {
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) if (p === root) return true;
    return false;
  };
  return [...names].filter(([pid, name]) => name.startsWith('WebKitWebProces') && descends(pid)).map(([pid]) => pid);
}

// Kills the one web process of the program; gives its pid.
async function killWebProcess(world) {
  const [pid] = await waitFor('one web process', () => {
    const found = webProcesses(world.programPid());
    return found.length === 1 ? found : null;
  });
  process.kill(pid, 'SIGKILL');
  return pid;
}

// The driver ends its session when the page's process dies. A driver of its
// own, pointed at the program's automation server, gives a session with the
// page loaded again; resolves once that page has mounted.
async function pageBack(world, drivers) {
  const environ = readFileSync(`/proc/${world.programPid()}/environ`, 'latin1').split('\0');
  const server = environ.find((entry) => entry.startsWith('WEBKIT_INSPECTOR_SERVER=')).split('=')[1];
  const driver = await Driver.start(world.env, [`--target=${server}`]);
  drivers.push(driver);
  const session = await driver.attachedSession();
  await waitFor('the page to load again', () =>
    session.execute(`return document.readyState === 'complete' && !!window.__vexa && !window.__vexaOldPage &&
      document.querySelector('#app').children.length > 0`), { timeout: 60_000 });
  return session;
}

const invokeInPage = (session, name, args) => session.executeAsync(`const [name, args, done] = arguments;
  window.__vexa.invoke(name, args).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
[name, args]);

const logLines = (world, marker) => world.stderr().split('\n').filter((line) => line.includes(marker));

test('the window loads its page again when the web process dies', { timeout: 300_000 }, async (t) => {
  const world = await World.create('web-process');
  const media = await startMediaServer();
  t.after(async () => {
    await media.stop();
    await world.cleanup();
  });
  // The error dialog is read back through the accessibility bus.
  world.env.NO_AT_BRIDGE = '0';
  const drivers = [];
  t.after(() => drivers.forEach((driver) => driver.stop()));
  let session = await world.session();
  await world.sql(seedJobSql, ['kept', 'https://example.com/kept', 'completed', 1]);
  const programPid = world.programPid();
  const alive = () => world.recordedExit() === null;

  await t.test('a killed web process is replaced, and the new page answers from the back end', async () => {
    // Replies that the dead page will never read: slow probes, and a flood of quick calls.
    const slowFeed = media.url(`/slow/${SLOW_FEED_RATE}/feed.xml`);
    await session.execute(`const [url] = arguments;
      window.__vexaOldPage = true;
      for (let i = 0; i < 3; i++) window.__vexa.invoke('probe_media', { url: url + '?old=' + i });
      for (let i = 0; i < 300; i++) { window.__vexa.invoke('list_jobs', {}); window.__vexa.invoke('get_settings'); }`,
    [slowFeed]);
    const killed = await killWebProcess(world);
    const killedAt = Date.now();

    const [replacement] = await waitFor('a new web process', () => {
      const found = webProcesses(programPid).filter((pid) => pid !== killed);
      return found.length ? found : null;
    }, { timeout: 60_000 });
    assert.notEqual(replacement, killed);
    const replacedAt = Date.now();
    session = await pageBack(world, drivers);
    t.diagnostic(`new web process ${replacedAt - killedAt} ms after the kill, page mounted after ${Date.now() - killedAt} ms`);
    const jobs = await invokeInPage(session, 'list_jobs', { statuses: null });
    assert.equal(jobs.ok, true, JSON.stringify(jobs));
    assert.deepEqual(jobs.value.map((job) => job.id), ['kept']);
    const settings = await invokeInPage(session, 'get_settings');
    assert.equal(settings.ok, true, JSON.stringify(settings));
    // The page asked for its state itself: the history shows the job.
    await session.execute(`[...document.querySelectorAll('nav button')].find((b) => b.textContent.includes('历史')).click()`);
    await waitFor('the kept job in the history', () => session.execute(`return !!document.querySelector('[data-job-id="kept"]')`));

    const [line] = logLines(world, "the page's web process");
    assert.match(line, /^\[shell\] the page's web process crashed \(1 within 60 s\): loading the page again$/);

    // The old page's probes answer into the dead process; a probe of the new
    // page, started later, answers after them.
    await session.execute(`window.__vexa.invoke('probe_media', { url: arguments[0] }).then(
      (value) => { window.__probe = { ok: true, entries: value.entries.length }; },
      (error) => { window.__probe = { ok: false, error }; });`, [`${slowFeed}?new`]);
    const probe = await waitFor('the new page\'s probe', () => session.execute('return window.__probe'),
      { timeout: 120_000, interval: 500 });
    assert.equal(probe.ok, true, JSON.stringify(probe).slice(0, 500));
    assert.ok(alive(), 'the program is still running');
  });

  await t.test('a file chooser of the dead page closes with it; the new page\'s chooser answers the new page', async () => {
    const chosen = join(world.root, 'chosen');
    mkdirSync(chosen);
    // The page's own folder choice, as the new-download view asks for it.
    const choose = (defaultPath) => session.execute(`const [title, defaultPath] = arguments;
      window.__chosen = undefined;
      window.__vexa.invoke('plugin:dialog|open', { options: { directory: true, multiple: false, title, defaultPath } })
        .then((value) => { window.__chosen = { ok: true, value }; }, (error) => { window.__chosen = { ok: false, error }; });`,
    [CHOOSER_TITLE, defaultPath]);
    await session.execute('window.__vexaOldPage = true');
    await choose(chosen);
    const [old] = await waitFor('the dead page\'s chooser', async () => {
      const shown = await visibleWindows(CHOOSER_TITLE);
      return shown.length === 1 ? shown : null;
    });
    await killWebProcess(world);
    session = await pageBack(world, drivers);
    // Gone from the display, not merely hidden.
    await waitFor('the dead page\'s chooser to close', async () => !(await allWindows(CHOOSER_TITLE)).includes(old));
    await waitFor('the closing on standard error', () => logLines(world, 'dialog(s) of the page whose web process ended').length > 0);
    assert.equal(logLines(world, 'dialog(s) of the page whose web process ended').length, 1);

    await choose(chosen);
    const [chooser] = await waitFor('the new page\'s chooser, and only it', async () => {
      const shown = await visibleWindows(CHOOSER_TITLE);
      return shown.length === 1 ? shown : null;
    });
    await screenGrab('web-process-new-page-chooser');
    // Its Open button, bottom right, clicked as a user would.
    const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', chooser]);
    const at = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
    await run('xdotool', ['mousemove', '--sync', String(at.X + at.WIDTH - 50), String(at.Y + at.HEIGHT - 23), 'click', '1']);
    const answer = await waitFor('the choice in the new page', () => session.execute('return window.__chosen'));
    assert.deepEqual(answer, { ok: true, value: chosen });
    await waitFor('the chooser to close', async () => (await visibleWindows(CHOOSER_TITLE)).length === 0);
    assert.ok(alive(), 'the program is still running');
  });

  await t.test('a process that keeps dying brings up the error dialog, whose 重新加载 loads the page again', async () => {
    const before = await visibleWindows(TITLE);
    // Three deaths within a minute ask the user; on a slow machine an
    // earlier death may have left the minute, and one more kill is needed.
    let box = null;
    for (let kill = 0; kill < 6 && !box; kill++) {
      await session.execute('window.__vexaOldPage = true').catch(() => {});
      const killed = await killWebProcess(world);
      box = await waitFor('a new web process or the dialog', async () => {
        if (webProcesses(programPid).some((pid) => pid !== killed)) return 'reloaded';
        const shown = (await visibleWindows(TITLE)).find((id) => !before.includes(id));
        return shown ?? null;
      }, { timeout: 60_000 });
      if (box === 'reloaded') {
        box = null;
        session = await pageBack(world, drivers);
      }
    }
    assert.ok(box, 'the error dialog came up');
    const [asked] = logLines(world, 'asking whether to load the page again');
    assert.match(asked, /^\[shell\] the page's web process crashed \(3 times within 60 s\): asking whether to load the page again$/);
    // Nothing loads the page while the dialog waits.
    assert.deepEqual(webProcesses(programPid), []);

    const shown = await messageBox(world);
    assert.equal(shown.texts[0], '窗口内容无法显示');
    assert.match(shown.texts[1], /^显示窗口内容的网页进程在 60 秒内 3 次意外退出（最近一次：崩溃）。/);
    assert.deepEqual([...shown.buttons].sort(), ['退出', '重新加载'].sort());
    await screenGrab('web-process-died-again-and-again');

    // Enter presses 重新加载.
    await pressKeysIn(box, 'Return');
    await waitFor('the dialog to close', async () => !(await visibleWindows(TITLE)).includes(box));
    await waitFor('a new web process', () => webProcesses(programPid).length === 1, { timeout: 60_000 });
    session = await pageBack(world, drivers);
    const jobs = await invokeInPage(session, 'list_jobs', {});
    assert.deepEqual(jobs.value.map((job) => job.id), ['kept']);
    assert.equal(logLines(world, 'loading the page again, as asked').length, 1);
  });

  await t.test('the dialog\'s 退出 ends the program', async () => {
    // 重新加载 started the count again: three more deaths ask again.
    const before = await visibleWindows(TITLE);
    // Each kill waits for the page: WebKit ends the whole program (g_error
    // "readPIDFromPeer: Unexpected short read from PID socket") when a web
    // process dies before it has told its launcher its process id.
    for (let kill = 0; kill < 3; kill++) {
      await session.execute('window.__vexaOldPage = true').catch(() => {});
      await killWebProcess(world);
      if (kill < 2) session = await pageBack(world, drivers);
    }
    await waitFor('the dialog again', async () => (await visibleWindows(TITLE)).some((id) => !before.includes(id)));
    await messageBox(world, { press: '退出' });
    await world.exitStatus();
    assert.equal(world.recordedExit(), 0);
    assert.equal(logLines(world, 'quitting: the page could not be shown').length, 1);
  });
});
