// How the window looks and ties into the desktop, in the real window: field
// widths at the window's sizes, the accent on check boxes, selects that match
// the text fields, the native list of a select in the page's theme, the probe
// spinner, the window's class; screenshots of each in both themes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, run, seedJobSql, visibleWindows, waitFor, waitForEqual, World, resizeWindow } from './lib/harness.mjs';
import { openView } from './lib/jobs.mjs';

const byTestId = (id) => `document.querySelector('[data-testid="${id}"]')`;
const SIZES = [
  [1100, 720],
  [940, 620],
  [1600, 1000],
];

// Colour transitions (a theme just switched) have ended.
const settled = (session) => waitFor('the colour transitions to end', () =>
  session.execute(`return document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running')`));

async function screenshotBothThemes(session, name, focus = null) {
  if (focus) await session.execute(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })`, [focus]);
  for (const theme of ['dark', 'light']) {
    await session.execute(`document.documentElement.classList.toggle('light', arguments[0] === 'light')`, [theme]);
    await settled(session);
    writeFileSync(join(ARTIFACTS, `looks-${name}-${theme}.png`), await session.screenshot());
  }
  await session.execute(`document.documentElement.classList.remove('light')`);
  await settled(session);
}

const setField = (session, id, value) => session.execute(
  `const [id, value] = arguments; const field = document.getElementById(id);
   field.value = value;
   field.dispatchEvent(new Event(field.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`,
  [id, value]);

async function openSettings(session) {
  await openView(session, '设置');
  await waitFor('the settings form', () =>
    session.execute(`const dir = document.getElementById('settings-download-dir'); return !!dir && dir.value !== '';`));
}

// Width, height and the look of the fields, as the window lays them out.
const measure = (session) => session.execute(`
  const box = (el) => el && Math.round(el.getBoundingClientRect().width * 100) / 100;
  const look = (el) => { const s = getComputedStyle(el);
    return { height: el.getBoundingClientRect().height, border: s.borderTopColor + ' ' + s.borderTopWidth,
             background: s.backgroundColor, color: s.color, radius: s.borderTopLeftRadius, font: s.fontSize }; };
  const cookieMode = document.querySelector('[data-testid="settings-cookie-mode"]') ?? document.getElementById('settings-cookie-mode');
  return {
    shortcut: box(document.getElementById('settings-shortcut')),
    proxyMode: box(document.getElementById('settings-proxy-mode')),
    impersonate: box(document.getElementById('settings-impersonate')),
    theme: box(document.getElementById('settings-theme')),
    cookieMode: box(cookieMode),
    cookieBrowser: box(document.querySelector('[data-testid="settings-cookie-browser"]')),
    select: look(document.getElementById('settings-concurrency')),
    input: look(document.getElementById('settings-download-dir')),
  };`);

test('the window looks finished in both themes at every size', { timeout: 300_000 }, async (t) => {
  const world = await World.create('looks');
  t.after(() => world.cleanup());
  const session = await world.session();
  await waitFor('the environment report', () => session.execute("return !document.body.innerText.includes('检测中')"));

  await t.test('the window carries the class that the desktop entry names', async () => {
    const entry = readFileSync(new URL('../../data/app.vexa.gui.desktop', import.meta.url), 'utf8');
    const wanted = /^StartupWMClass=(.*)$/m.exec(entry)[1];
    const [id] = await waitFor('the window', () => visibleWindows('Vexa GUI'));
    const { stdout } = await run('xprop', ['-id', id, 'WM_CLASS']);
    assert.equal(stdout.trim(), `WM_CLASS(STRING) = "${wanted}", "${wanted}"`);
  });

  await t.test('fixed-width fields keep their width at every window size', async () => {
    await openSettings(session);
    await setField(session, 'settings-cookie-mode', 'browser');
    await waitFor('the browser select', () => session.execute(`return !!${byTestId('settings-cookie-browser')}`));
    for (const [width, height] of SIZES) {
      await resizeWindow(session, { width, height });
      const shown = await measure(session);
      assert.deepEqual(
        [shown.shortcut, shown.proxyMode, shown.impersonate, shown.theme, shown.cookieMode, shown.cookieBrowser],
        [240, 240, 240, 240, 160, 160],
        `at ${width}×${height}: ${JSON.stringify(shown)}`,
      );
      for (const theme of ['dark', 'light']) {
        await session.execute(`document.documentElement.classList.toggle('light', arguments[0] === 'light')`, [theme]);
        await settled(session);
        const { select, input } = await measure(session);
        assert.deepEqual(select, input, `a select looks like the text field in the ${theme} theme`);
      }
      await session.execute(`document.documentElement.classList.remove('light')`);
      await screenshotBothThemes(session, `settings-network-${width}x${height}`, '#settings-proxy-mode');
    }
    await screenshotBothThemes(session, 'settings-appearance-1100x720', '#settings-theme');
    await resizeWindow(session, { width: 1100, height: 720 });
  });

  await t.test('check boxes and radio buttons take the accent', async () => {
    await openView(session, '新建下载');
    await waitFor('the advanced toggle', () => session.execute(`return !!${byTestId('advanced-toggle')}`));
    await session.execute(`${byTestId('advanced-toggle')}.click()`);
    await waitFor('the advanced panel', () => session.execute(`return !!${byTestId('advanced-panel')}`));
    await session.execute(`document.querySelectorAll('[data-testid="advanced-panel"] input[type=checkbox]').forEach((box, i) => { if (i % 2 === 0) box.click(); })`);
    for (const theme of ['dark', 'light']) {
      await session.execute(`document.documentElement.classList.toggle('light', arguments[0] === 'light')`, [theme]);
      await settled(session);
      const colours = await session.execute(`
        const accent = getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();
        const probe = document.createElement('div'); probe.style.color = accent; document.body.append(probe);
        const wanted = getComputedStyle(probe).color; probe.remove();
        return { wanted, boxes: [...document.querySelectorAll('input[type=checkbox], input[type=radio]')]
          .map((box) => getComputedStyle(box).accentColor) };`);
      assert.ok(colours.boxes.length > 0);
      assert.ok(colours.boxes.every((colour) => colour === colours.wanted), `${theme}: ${JSON.stringify(colours)}`);
    }
    await session.execute(`document.documentElement.classList.remove('light')`);
    await screenshotBothThemes(session, 'advanced-checkboxes', '[data-testid="advanced-panel"]');
  });

  await t.test('"需要 ffmpeg" stays readable while ffmpeg is missing', async () => {
    await world.sql(`INSERT OR REPLACE INTO settings VALUES ('ffmpegPath', '"/nonexistent/ffmpeg"', 0)`);
    await session.execute('location.reload()');
    await waitFor('the page to mount again', () =>
      session.execute("return document.readyState === 'complete' && document.querySelector('#app').children.length > 0"));
    await waitFor('the report without ffmpeg', () => session.execute("return document.body.innerText.includes('ffmpeg：不可用')"));
    await session.execute(`${byTestId('advanced-toggle')}.click()`);
    await waitFor('the tag', () => session.execute("return document.body.innerText.includes('需要 ffmpeg')"));
    // The panel may fade in: the opacity it comes to.
    await waitForEqual('the tag at full opacity', () => session.execute(`
      const tag = [...document.querySelectorAll('[data-testid="advanced-panel"] span')].find((s) => s.textContent.trim() === '需要 ffmpeg');
      let opacity = 1; for (let el = tag; el; el = el.parentElement) opacity *= Number(getComputedStyle(el).opacity);
      return opacity;`), 1);
    await screenshotBothThemes(session, 'advanced-needs-ffmpeg', '[data-testid="advanced-panel"]');
    await world.sql(`DELETE FROM settings WHERE key = 'ffmpegPath'`);
  });

  await t.test('the probe button spins while a probe runs', async (tt) => {
    // A site that takes the connection and never answers keeps the probe running.
    const silent = createServer(() => {});
    await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
    tt.after(() => silent.close());
    await session.execute('location.reload()');
    await waitFor('the link field', () => session.execute("return !!document.querySelector('#media-url')"));
    await session.execute(
      `const input = document.querySelector('#media-url');
       input.value = arguments[0]; input.dispatchEvent(new Event('input', { bubbles: true }));
       ${byTestId('probe-button')}.click();`,
      [`http://127.0.0.1:${silent.address().port}/video`],
    );
    await waitFor('the spinner', () => session.execute(`return !!${byTestId('probe-spinner')}`));
    await waitForEqual('the button spinning', () => session.execute(`const button = ${byTestId('probe-button')};
      return { text: button.textContent.trim(), spins: getComputedStyle(${byTestId('probe-spinner')}).animationName };`),
    { text: '解析中…', spins: 'spin' });
    await screenshotBothThemes(session, 'probe-running', '[data-testid="probe-button"]');
  });

  await t.test('the history badge and the switches in both themes', async () => {
    await world.sql(seedJobSql, ['done-1', 'http://127.0.0.1/a', 'completed', Date.now()]);
    await world.sql(`UPDATE jobs SET title = '已完成的视频' WHERE id = 'done-1'`);
    await session.execute('location.reload()');
    await waitFor('the page to mount again', () => session.execute("return document.querySelector('#app').children.length > 0"));
    await openView(session, '历史');
    await waitFor('the completed row', () => session.execute(`return !!document.querySelector('[data-job-id="done-1"]')`));
    await screenshotBothThemes(session, 'history-completed');
    await openSettings(session);
    // One switch off, one on (the form only: nothing is saved).
    await session.execute(`document.querySelector('[role="switch"][aria-checked="true"]').click()`);
    await screenshotBothThemes(session, 'settings-switches', '[role="switch"]');
  });

  await t.test('the open list of a select follows the saved theme', async () => {
    for (const theme of ['dark', 'light']) {
      await openSettings(session);
      await setField(session, 'settings-theme', theme);
      await session.execute(`${byTestId('settings-save')}.click()`);
      await waitFor('the save', () => session.execute(`return ${byTestId('settings-save')}.disabled
        && !!document.querySelector('[data-testid="settings-saved"]')`));
      // The saved form renders again and may scroll; the field is measured
      // once it stays in view.
      await waitFor('the theme field in view', async () => {
        await session.execute(`document.getElementById('settings-theme').scrollIntoView({ block: 'center' })`);
        await settled(session);
        return session.execute(`const r = document.getElementById('settings-theme').getBoundingClientRect();
          return r.top >= 0 && r.bottom + 64 <= innerHeight;`);
      });
      const window = await session.windowRect();
      const field = await session.execute(`const r = document.getElementById('settings-theme').getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };`);
      const x = Math.round(window.x + field.x);
      const y = Math.round(window.y + field.y + field.height + 4);
      const area = [x, y, Math.round(field.width), 60].map(String);
      const closed = JSON.parse((await run('/usr/bin/python3', [new URL('./lib/grab_screen.py', import.meta.url).pathname,
        join(ARTIFACTS, `looks-select-closed-${theme}.png`), ...area])).stdout);
      await run('xdotool', ['mousemove', String(x + 20), String(Math.round(window.y + field.y + field.height / 2)), 'click', '1']);
      // The list opens over the area, and may take more than one paint to be drawn whole:
      // the colours it comes to.
      const brightness = (mean) => (mean[0] + mean[1] + mean[2]) / 3;
      const themed = (mean) => (theme === 'dark' ? brightness(mean) < 110 : brightness(mean) > 160);
      let open = null;
      await waitFor('the list to open in the theme', async () => {
        open = JSON.parse((await run('/usr/bin/python3', [new URL('./lib/grab_screen.py', import.meta.url).pathname,
          join(ARTIFACTS, `looks-select-open-${theme}.png`), ...area])).stdout);
        return open.some((value, i) => Math.abs(value - closed[i]) > 8) && themed(open);
      }).catch(() => {});
      await run('xdotool', ['key', 'Escape']);
      assert.ok(open.some((value, i) => Math.abs(value - closed[i]) > 8), `the list did not open: ${JSON.stringify({ closed, open })}`);
      assert.ok(themed(open), `the open list is ${theme}: ${JSON.stringify(open)}`);
    }
  });
});
