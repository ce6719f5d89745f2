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

// Runs in the page right after a reload: opens the history as soon as the
// shell has mounted and reports when the rows of all jobs are painted.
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

// Scrolls the list by a screenful every frame, end to end and back, and
// records every frame's time.
const SCROLL = `
const [duration, done] = arguments;
const list = document.querySelector('[data-testid="history-list"]');
const times = [];
let direction = 1;
const start = performance.now();
function step(now) {
  times.push(now);
  const max = list.scrollHeight - list.clientHeight;
  let next = list.scrollTop + direction * list.clientHeight * 0.9;
  if (next >= max || next <= 0) { direction = -direction; next = Math.min(Math.max(next, 0), max); }
  list.scrollTop = next;
  if (now - start < duration) requestAnimationFrame(step);
  else done({ times, height: list.scrollHeight,
              rendered: document.querySelectorAll('[data-testid="history-row"]').length });
}
requestAnimationFrame(step);`;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const world = await World.create('bench-history');
try {
  const session = await world.session();
  await waitFor('the database', async () => (await world.sql('SELECT count(*) FROM jobs'))[0][0] === 0);
  await world.sql(SEED, [JOBS]);
  const [[stored]] = await world.sql("SELECT count(*) FROM jobs WHERE status IN ('completed','failed','cancelled')");
  await session.execute('location.reload(); return null;');
  await waitFor('the reloaded page', () => session.execute("return document.readyState === 'complete' && !!window.__vexa"));
  const shown = await session.executeAsync(SHOW_HISTORY, [stored]);
  const scrolled = await session.executeAsync(SCROLL, [SCROLL_MS]);

  const gaps = scrolled.times.slice(1).map((t, i) => t - scrolled.times[i]);
  const elapsed = scrolled.times.at(-1) - scrolled.times[0];
  const fps = (gaps.length * 1000) / elapsed;
  const long = gaps.filter((g) => g > 25).length;
  console.log(`history view, ${stored} finished jobs in the real window`);
  console.log(`  page load -> rows painted     ${shown.sinceLoad.toFixed(0).padStart(6)} ms   ${shown.sinceLoad < 1000 ? 'PASS' : 'OVER'} (target < 1000 ms)`);
  console.log(`  click on 历史 -> rows painted  ${shown.sinceClick.toFixed(0).padStart(6)} ms   (${shown.rows} rows in the DOM)`);
  console.log(`  scrolling ${(elapsed / 1000).toFixed(1)} s, a screenful per frame: ${fps.toFixed(1)} fps   ${fps >= 58 ? 'PASS' : 'OVER'} (target 60)`);
  console.log(`    frame time median ${percentile(gaps, 50).toFixed(1)} ms, p95 ${percentile(gaps, 95).toFixed(1)} ms, ` +
              `max ${Math.max(...gaps).toFixed(1)} ms, ${long} of ${gaps.length} frames over 25 ms`);
  console.log(`    list height ${scrolled.height} px, ${scrolled.rendered} rows in the DOM`);
  await session.end();
} finally {
  await world.cleanup();
}
