// A person's pointer and keys in the real window, and what the page did
// with them: recorded in the page as it happens, so that a test on a loaded
// machine still sees a note that stood for a moment only.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, waitFor } from './harness.mjs';

export const ENTER = '\uE007';
export const SPACE = '\uE00D';
export const PAGE_DOWN = '\uE00F';
export const ROW_CHANGED = '列表刚有变动，这次点击未执行';
export const JUST_SHOWN = '按钮刚出现，这次点击未执行';

export const byTestId = (id) => `document.querySelector('[data-testid="${id}"]')`;

// Where a person presses the first element `selector` names, in the
// window's coordinates: its middle, or `fromRight` px from its right end.
export function spotOf(session, selector, fromRight = null) {
  return session.execute(`const el = document.querySelector(arguments[0]);
    if (!el) return null;
    const box = el.getBoundingClientRect();
    const x = arguments[1] === null ? box.left + box.width / 2 : box.right - arguments[1];
    return { x: Math.round(x), y: Math.round(box.top + box.height / 2) };`, [selector, fromRight]);
}

// The sidebar's link to a view, by its label.
export const sidebarSpot = (session, label) => session.execute(`const link = [...document.querySelectorAll('nav button')].find((b) => b.textContent.includes(arguments[0]));
  const box = link.getBoundingClientRect();
  return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`, [label]);

// The W3C steps of a press held `hold` ms.
export const pressSteps = (hold) => [{ type: 'pointerDown', button: 0 }, { type: 'pause', duration: hold }, { type: 'pointerUp', button: 0 }];
export const moveStep = (spot, duration) => ({ type: 'pointerMove', duration, origin: 'viewport', x: spot.x, y: spot.y });

// Runs the mouse's `steps` as one chain of real input.
export async function pointer(session, steps) {
  await session.command('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }] });
  await session.command('DELETE', '/actions');
}

// Presses `keys` in turn, each held `hold` ms, the next `gap` ms after the one before went down.
export async function keys(session, pressed, { hold = 50, gap = 100 } = {}) {
  const steps = pressed.flatMap((value, i) => [
    ...(i > 0 ? [{ type: 'pause', duration: gap - hold }] : []),
    { type: 'keyDown', value }, { type: 'pause', duration: hold }, { type: 'keyUp', value },
  ]);
  await session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: steps }] });
  await session.command('DELETE', '/actions');
}

// The pointer goes to `spot` in `aim` ms, then presses: each press is held
// `hold` ms, and the next begins `gap` ms after the one before began.
export async function personClicks(session, spot, { aim, hold, gaps = [] }) {
  const again = gaps.flatMap((gap) => [{ type: 'pause', duration: gap - hold }, ...pressSteps(hold)]);
  await pointer(session, [moveStep(spot, aim), ...pressSteps(hold), ...again]);
}

// Both themes of what the window shows now, once the colours have turned.
export async function screenshots(session, name) {
  for (const theme of ['dark', 'light']) {
    await session.execute(`document.documentElement.classList.toggle('light', arguments[0] === 'light')`, [theme]);
    await waitFor('the colour transitions to end', () => session.execute(
      `return document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running')`));
    writeFileSync(join(ARTIFACTS, `${name}-${theme}.png`), await session.screenshot());
  }
  await session.execute(`document.documentElement.classList.remove('light')`);
}

// From now on, every click the page sees (on which control: a job's button,
// or a test id; its click count; whether the page refused it) and every
// refusal it told: the note on a row or control, and the words read out.
// Each with the page's time, as are the presses.
export const RECORD_CLICKS = `window.__clicks = [];
  window.__told = { shown: [], spoken: [] };
  window.__presses = [];
  if (!window.__recording) {
    window.__recording = true;
    document.addEventListener('click', (event) => {
      const button = event.target.closest?.('button');
      const click = { job: button?.closest('[data-job-id]')?.dataset.jobId ?? null, action: button?.dataset.action ?? null,
        testid: button?.dataset.testid ?? null, detail: event.detail, refused: false, at: performance.now() };
      window.__clicks.push(click);
      setTimeout(() => { click.refused = event.defaultPrevented; }, 0);
    }, true);
    for (const type of ['mousedown', 'mouseup', 'keydown']) {
      document.addEventListener(type, (event) => window.__presses.push({ type, at: performance.now(), key: event.key ?? null }), true);
    }
    const note = () => {
      document.querySelectorAll('[data-testid="click-refused"]').forEach((el) => {
        const seen = { job: el.closest('[data-job-id]')?.dataset.jobId ?? null, text: el.textContent.trim() };
        if (!window.__told.shown.some((s) => s.job === seen.job && s.text === seen.text)) window.__told.shown.push(seen);
      });
      document.querySelectorAll('[data-testid="click-refused-live"]').forEach((el) => {
        const text = el.textContent.trim();
        if (text && !window.__told.spoken.includes(text)) window.__told.spoken.push(text);
      });
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  }
  return null;`;
// The last time anything in the view changed, from now on.
export const WATCH_THE_VIEW = `if (!window.__watching) {
    window.__watching = true;
    window.__changedAt = performance.now();
    new MutationObserver(() => { window.__changedAt = performance.now(); })
      .observe(document.querySelector('main'), { subtree: true, childList: true, attributes: true, characterData: true });
  }
  return null;`;
// Once nothing in the view has changed for `ms` (a job's change included).
export async function stillFor(session, ms) {
  await session.execute(WATCH_THE_VIEW);
  await waitFor('the view to stand still', () => session.execute(`return performance.now() - window.__changedAt >= ${ms}`));
}

// How long a person takes to see what appeared: the page refuses a press
// on a row or control that came under the pointer less than a second before.
export const PERSON_MS = 1200;

// 继续添加 takes a press only once it has been there a person's time: waits
// for the view to stand still that long, presses it once with `press`, and
// waits for the form to clear.
export async function continueAdding(session, press) {
  await waitFor('继续添加', () => session.execute(`return !!${byTestId('continue-adding')}`));
  await stillFor(session, PERSON_MS);
  await press();
  await waitFor('the form to clear', () => session.execute(`return !${byTestId('enqueue-success')}`));
}

export const clicks = (session) => session.execute('return window.__clicks');
export const told = (session) => session.execute('return window.__told');
export const presses = (session) => session.execute('return window.__presses');

// The shown job list, queue or history.
export const LIST = '[data-testid="queue-list"], [data-testid="history-list"]';

// The rows standing wholly in the shown list's window, top to bottom: [{ id, top }].
export const rowsInView = (session) => session.execute(`const list = document.querySelector(arguments[0]).getBoundingClientRect();
  return [...document.querySelectorAll('[data-job-id]')].map((row) => ({ id: row.dataset.jobId, box: row.getBoundingClientRect() }))
    .filter(({ box }) => box.top >= list.top && box.bottom <= list.bottom)
    .sort((a, b) => a.box.top - b.box.top).map(({ id, box }) => ({ id, top: Math.round(box.top) }));`, [LIST]);

// Once the page has drawn twice: what it lays out now is what a person sees.
export const afterFrames = (session) => session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));');
