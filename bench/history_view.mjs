// The history view with 10,000 finished jobs in the real window: how long
// until the rows show, and how smoothly the list scrolls. Printed, not judged
// by a test; see bench/README.md. Run through bench/history.sh.
import { World, waitFor } from '../tests/e2e/lib/harness.mjs';

const JOBS = Number(process.env.VEXA_BENCH_JOBS ?? 10000);
const SCROLL_MS = 3000;

// One statement makes every row: mostly completed, every 7th failed with an
// error message, every 11th cancelled; the titles vary in length.
const SEED = `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
INSERT INTO jobs (id, url, title, uploader, duration, preset, output_dir, status, output_path,
                  error_code, error_message, created_at, finished_at)
SELECT printf('bench-%05d', i), printf('http://127.0.0.1:9/v/%d', i),
       printf('测试视频 %d %s', i, substr('一段比较长的标题文字，用来让行的宽度有所不同', 1, i % 24)),
       'Vexa Bench', i % 600,
       CASE i % 4 WHEN 0 THEN 'best' WHEN 1 THEN 'audio' WHEN 2 THEN 'mp4-720' ELSE 'custom:137+140' END,
       '/tmp/bench',
       CASE WHEN i % 7 = 0 THEN 'failed' WHEN i % 11 = 0 THEN 'cancelled' ELSE 'completed' END,
       CASE WHEN i % 7 = 0 OR i % 11 = 0 THEN NULL ELSE printf('/tmp/bench/%d.mp4', i) END,
       CASE WHEN i % 7 = 0 THEN 'http_404' END,
       CASE WHEN i % 7 = 0 THEN '资源不存在（HTTP 404），请检查链接是否有效' END,
       1700000000000 + i, 1700000000000 + i + 5000
FROM n`;

// Runs in the page as soon as the driver gets hold of it: opens the history
// once the shell has mounted and reports when the rows of all jobs are painted.
const SHOW_HISTORY = `
const [expected, done] = arguments;
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
(async () => {
  while (!document.querySelector('nav button')) await frame();
  const clickedAt = performance.now();
  [...document.querySelectorAll('nav button')].find((b) => b.textContent.includes('历史')).click();
  for (;;) {
    await frame();
    const chip = document.querySelector('[data-chip="all"]');
    if (chip && chip.textContent.includes(String(expected)) && document.querySelector('[data-testid="history-row"]')) break;
  }
  await frame();
  done({ sinceLoad: performance.now(), sinceClick: performance.now() - clickedAt,
         rows: document.querySelectorAll('[data-testid="history-row"]').length });
})();`;

// Scrolls a list by `step` px every frame (a fraction of its height when
// below 1), end to end and back, and records every frame's time.
const SCROLL = `
const [selector, stride, duration, done] = arguments;
const list = document.querySelector(selector);
const times = [];
let direction = 1;
const start = performance.now();
function step(now) {
  times.push(now);
  const max = list.scrollHeight - list.clientHeight;
  let next = list.scrollTop + direction * (stride < 1 ? list.clientHeight * stride : stride);
  if (next >= max || next <= 0) { direction = -direction; next = Math.min(Math.max(next, 0), max); }
  list.scrollTop = next;
  if (now - start < duration) requestAnimationFrame(step);
  else done({ times, height: list.scrollHeight,
              rendered: list.querySelectorAll('[data-testid="history-row"]').length });
}
requestAnimationFrame(step);`;

// The history view again, with the jobs already in the store: the view's own share.
const REOPEN_HISTORY = `
const done = arguments[0];
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const nav = (label) => [...document.querySelectorAll('nav button')].find((b) => b.textContent.includes(label)).click();
(async () => {
  nav('新建下载');
  await frame();
  await frame();
  const clickedAt = performance.now();
  nav('历史');
  while (!document.querySelector('[data-testid="history-row"]')) await frame();
  await frame();
  done(performance.now() - clickedAt);
})();`;

// A box of 15 static cards over the page, no Vue: the cost of painting a
// scrolled list on this machine, for comparison.
const STATIC_BOX = `
const box = document.createElement('div');
box.id = 'static-box';
const list = document.querySelector('[data-testid="history-list"]').getBoundingClientRect();
box.style.cssText = 'position:fixed;overflow-y:auto;z-index:100;background:var(--bg);left:' + list.left + 'px;top:' +
  list.top + 'px;width:' + list.width + 'px;height:' + list.height + 'px';
const inner = document.createElement('div');
inner.style.cssText = 'position:relative;height:900000px';
for (let i = 0; i < 15; i++) {
  const card = document.createElement('div');
  card.className = 'rounded-xl border border-(--border) bg-(--surface) p-3 text-[13px]';
  card.style.cssText = 'position:absolute;left:0;right:0;height:82px;top:' + i * 90 + 'px';
  card.textContent = '测试视频 ' + i + ' 一段比较长的标题文字';
  inner.append(card);
}
box.append(inner);
document.body.append(box);
return null;`;

const LIST_JOBS = `
const done = arguments[0];
const started = performance.now();
window.__vexa.invoke('list_jobs', { statuses: null }).then(
  (jobs) => done({ ms: performance.now() - started, count: jobs.length, bytes: JSON.stringify(jobs).length }),
  (error) => done({ error: String(error) }));`;

function frameStats(result) {
  const gaps = result.times.slice(1).map((t, i) => t - result.times[i]);
  const elapsed = result.times.at(-1) - result.times[0];
  return { gaps, elapsed, fps: (gaps.length * 1000) / elapsed, long: gaps.filter((g) => g > 25).length };
}

function printScroll(title, result) {
  const { gaps, elapsed, fps, long } = frameStats(result);
  console.log(`  ${title}: ${fps.toFixed(1)} fps over ${(elapsed / 1000).toFixed(1)} s; frame median ` +
              `${percentile(gaps, 50).toFixed(1)} ms, p95 ${percentile(gaps, 95).toFixed(1)} ms, ` +
              `max ${Math.max(...gaps).toFixed(1)} ms, ${long}/${gaps.length} over 25 ms`);
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const world = await World.create('bench-history');
try {
  // A first start makes the database; the jobs go in while the program is
  // stopped, so that the second start is a real launch with a long history.
  const first = await world.session();
  await waitFor('the database', async () => (await world.sql('SELECT count(*) FROM jobs'))[0][0] === 0);
  await world.quitSession(first);
  await world.sql(SEED, [JOBS]);
  const [[stored]] = await world.sql("SELECT count(*) FROM jobs WHERE status IN ('completed','failed','cancelled')");
  const session = await world.session();
  const shown = await session.executeAsync(SHOW_HISTORY, [stored]);
  const reopened = [];
  for (let i = 0; i < 3; i++) reopened.push(await session.executeAsync(REOPEN_HISTORY));
  const fling = await session.executeAsync(SCROLL, ['[data-testid="history-list"]', 0.9, SCROLL_MS]);
  const wheel = await session.executeAsync(SCROLL, ['[data-testid="history-list"]', 120, SCROLL_MS]);
  await session.execute(STATIC_BOX);
  const staticFling = await session.executeAsync(SCROLL, ['#static-box', 0.9, SCROLL_MS]);
  const listed = [];
  for (let i = 0; i < 3; i++) listed.push(await session.executeAsync(LIST_JOBS));

  const listMs = percentile(listed.map((l) => l.ms), 50);
  const viewMs = percentile(reopened, 50);
  const flingFps = frameStats(fling).fps;
  console.log(`history view, ${stored} finished jobs in the real window (load average ${(await import('node:os')).loadavg()[0].toFixed(1)})`);
  console.log(`  page load -> rows painted         ${shown.sinceLoad.toFixed(0).padStart(6)} ms   ${shown.sinceLoad < 1000 ? 'PASS' : 'OVER'} (target < 1000 ms)`);
  console.log(`    of which list_jobs over the bridge ${listMs.toFixed(0).padStart(4)} ms median (${listed[0].count} jobs, ${(listed[0].bytes / 1048576).toFixed(1)} MiB of JSON)`);
  console.log(`  history view opened, jobs in store ${viewMs.toFixed(0).padStart(5)} ms median   ${viewMs < 1000 ? 'PASS' : 'OVER'} (${shown.rows} rows in the DOM)`);
  printScroll(`scrolling a screenful per frame  ${flingFps >= 58 ? 'PASS' : 'OVER'}`, fling);
  printScroll('scrolling 120 px per frame      ', wheel);
  printScroll('15 static cards, no Vue (floor) ', staticFling);
  console.log(`    list height ${fling.height} px, ${fling.rendered} rows in the DOM`);
  await session.end();
} catch (error) {
  console.error(`program's standard error:\n${world.stderr().slice(-3000)}`);
  throw error;
} finally {
  await world.cleanup();
}
