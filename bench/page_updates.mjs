// What one small change of the page costs the program in the real window: a
// text in each region of the window (the status bar, the header, the view,
// the sidebar) is changed 30 times, 100 ms apart, and the CPU time of the web
// process and of the main process (which copies what the web process painted
// into the window) is divided by the changes. Beside them, from the same run:
// a changed text in a box of its own that nothing else depends on (the floor:
// what painting a small text costs) and a change that repaints the whole
// window. Last, two running jobs in the queue view get a new progress 30
// times, 200 ms apart (each change slides their bars for 200 ms). Run it with
// bench/page_updates.sh.
import { readdirSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { World } from '../tests/e2e/lib/harness.mjs';

const CHANGES = 30;
const TICKS_PER_SECOND = 100;

function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS_PER_SECOND;
}

function webProcessOf(parent) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry))
      continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parentPid = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      if (parentPid === String(parent) && readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('WebKitWebProces'))
        return Number(entry);
    } catch {
      // The process ended while we looked.
    }
  }
  throw new Error('no web process found');
}

// The page side of every case: change(step) is called `count` times,
// `interval` ms apart; then end() tidies up and the case is done once the last
// repaint has had `settle` ms.
const REPEAT = `
const repeat = ({ count, interval, change, end = () => {}, settle, done }) => {
  let step = 0;
  const timer = setInterval(() => {
    change(step);
    if (++step >= count) { clearInterval(timer); end(); setTimeout(() => done(null), settle); }
  }, interval);
};
const version = (step) => (step % 2 ? 'v2023.03.04' : 'v2023.03.05');`;

// Changes the text of the first element matching the selector.
const CHANGE_TEXT = `${REPEAT}
const [selector, count, done] = arguments;
const element = document.querySelector(selector);
repeat({ count, interval: 100, settle: 300, done, change: (step) => { element.textContent = version(step); } });`;

// The same in a fixed box whose size and layout depend on nothing else.
const CHANGE_OWN_BOX = `${REPEAT}
const [count, done] = arguments;
const box = document.createElement('div');
box.style.cssText = 'position:fixed;left:300px;top:300px;width:200px;height:20px;contain:strict;z-index:9';
document.body.append(box);
repeat({ count, interval: 100, settle: 300, done, change: (step) => { box.textContent = version(step); },
         end: () => box.remove() });`;

// A nearly transparent layer over the whole window whose colour changes.
const CHANGE_WHOLE_WINDOW = `${REPEAT}
const [count, done] = arguments;
const layer = document.createElement('div');
layer.style.cssText = 'position:fixed;inset:0;opacity:0.01;z-index:9;pointer-events:none';
document.body.append(layer);
repeat({ count, interval: 100, settle: 300, done,
         change: (step) => { layer.style.background = step % 2 ? 'red' : 'blue'; }, end: () => layer.remove() });`;

// Two running jobs in the queue view, each given a new progress 30 times,
// 200 ms apart, as the back end's job:updated events (the test build's emit).
const JOB = `
const job = (index, step) => ({
  id: 'bench-' + index, url: 'http://127.0.0.1:9/' + index, title: '测试视频 ' + index, uploader: null,
  thumbnail: null, duration: 60, preset: 'best', outputDir: '/tmp/bench',
  options: { writeSubs: false, writeAutoSubs: false, subLangs: '', embedSubs: false, embedThumbnail: false,
             addMetadata: false, writeInfoJson: false, embedChapters: false, sponsorblock: false,
             sponsorblockRemove: '', archive: false, sections: '' },
  status: 'downloading', stage: '下载中',
  progress: { percent: step, downloadedBytes: step * 1e6, totalBytes: 1e8, speed: 5e6 + step, eta: 100 - step,
              filename: '/tmp/bench/' + index + '.mp4' },
  outputPath: null, error: null, createdAt: 1 + index, startedAt: 1, finishedAt: null });
const emit = (step) => window.__vexa.invoke('plugin:test|emit',
  { event: 'job:updated', payloads: [job(0, step), job(1, step)] });`;

const SHOW_RUNNING_JOBS = `${JOB}
const done = arguments[0];
[...document.querySelectorAll('nav button')].find((b) => b.textContent.includes('队列')).click();
emit(1).then(() => setTimeout(() => done(document.querySelectorAll('[data-testid="job-bar"]').length), 1000));`;

const MOVE_PROGRESS = `${JOB}${REPEAT}
const [count, done] = arguments;
repeat({ count, interval: 200, settle: 500, done, change: (step) => emit(step + 2) });`;

const world = await World.create('bench-page-updates');
try {
  const session = await world.session();
  const main = world.programPid();
  const web = webProcessOf(main);
  // Let the start-up's own work end first.
  await new Promise((resolve) => setTimeout(resolve, 6000));

  const cases = [
    ['a text in the status bar', CHANGE_TEXT, ['[data-testid="status-ytdlp"]', CHANGES]],
    ['a text in the header', CHANGE_TEXT, ['header h1', CHANGES]],
    ['a text in the view', CHANGE_TEXT, ['main > section p', CHANGES]],
    ['a text in the sidebar', CHANGE_TEXT, ['aside .font-mono', CHANGES]],
    ['floor: a text in a box of its own', CHANGE_OWN_BOX, [CHANGES]],
    ['the whole window repainted', CHANGE_WHOLE_WINDOW, [CHANGES]],
  ];
  console.log(`one change of the page in the real window, CPU per change, ${CHANGES} changes each ` +
              `(load average ${loadavg()[0].toFixed(1)})`);
  console.log(`  ${''.padEnd(36)} ${'web process'.padStart(12)} ${'main process'.padStart(13)}`);
  const measure = async (title, script, args) => {
    const webBefore = cpuMs(web);
    const mainBefore = cpuMs(main);
    await session.executeAsync(script, args);
    const webEach = (cpuMs(web) - webBefore) / CHANGES;
    const mainEach = (cpuMs(main) - mainBefore) / CHANGES;
    console.log(`  ${title.padEnd(36)} ${webEach.toFixed(1).padStart(9)} ms ${mainEach.toFixed(1).padStart(10)} ms`);
  };
  for (const [title, script, args] of cases)
    await measure(title, script, args);
  const bars = await session.executeAsync(SHOW_RUNNING_JOBS);
  if (bars !== 2)
    throw new Error(`expected two progress bars in the queue, found ${bars}`);
  await measure('progress of two running jobs', MOVE_PROGRESS, [CHANGES]);
} finally {
  await world.cleanup();
}
