// The main process's memory in the real window over many jobs, as
// bench_job_memory measures the back end alone: jobs are queued from the page
// in batches (a fake yt-dlp answers like the real one, with progress), every
// tenth is cancelled while it downloads and retried, every fifth finished one
// is removed with its file, and the finished ones are cleared every 100 jobs.
// After 100, 250, 500 and 1000 jobs (or up to the first argument), with the
// list drained and cleared, it prints the main process's RSS and its [heap]
// mapping (the main arena). Run it with bench/job_memory_window.sh.
//
// `--calls N` runs no job: the page calls `clear_finished` and `list_jobs` in
// turn, 4,000 times to warm up and then N times, and the same figures are
// printed after both; what rises is kept per bridge call.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { World } from '../tests/e2e/lib/harness.mjs';

const CALLS = process.argv[2] === '--calls' ? Number(process.argv[3] ?? 100000) : 0;
const JOBS = CALLS ? 0 : Number(process.argv[2] ?? 1000);
const IN_PROGRAM = 24;
const BATCH = 8;
const invoke = (session, cmd, args = {}) =>
  session.executeAsync(
    `const [cmd, args, done] = arguments;
     window.__vexa.invoke(cmd, args).then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    [cmd, args],
  );

// The same engine as bench_job_memory: the gate, progress, the moved file.
function engineScript(marks) {
  return `#!/bin/sh
if [ "$1" = --version ]; then echo 2023.03.04; exit 0; fi
gate=; link=; out=
while [ $# -gt 0 ]; do
  case "$1" in
    --print-to-file) gate=$3; shift 3; continue ;;
    -o) out=$2 ;;
    --) link=$2; break ;;
  esac
  shift
done
n=\${link##*=}
number=$(printf '%s' "$out" | sed -n 's/.*\\( ([0-9]*)\\)\\.%(ext)s$/\\1/p')
name="Clip $n [v$n]$number.mp4"
echo "__VEXA_META__ \\"Clip $n\\""
echo "__VEXA_FILTER__ \\"v$n\\""
echo "__VEXA_VIDEO__ [\\"Generic\\", \\"v$n\\", \\"$link\\", \\"$name\\", 1, \\"18\\"]"
echo 1 > "\${gate%\\%(autonumber)d}1"
i=1
while [ $i -le 4 ]; do
  printf 'media bytes %s\\n' $i >> "$name.part"
  echo "__VEXA_DL__ {\\"status\\": \\"downloading\\", \\"downloaded_bytes\\": $((i * 1024)), \\"total_bytes\\": 4096, \\"speed\\": 2048.5, \\"eta\\": $((4 - i)), \\"filename\\": \\"$name\\"}"
  if [ $((n % 10)) -eq 3 ] && [ ! -e '${marks}'/$n ]; then : > '${marks}'/$n; sleep 120; fi
  sleep 0.05
  i=$((i + 1))
done
mv "$name.part" "$name"
echo "__VEXA_FILE__ \\"$PWD/$name\\""
`;
}

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rss = Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
  const threads = Number(/Threads:\s+(\d+)/.exec(status)[1]);
  let heap = 0;
  const smaps = readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n');
  for (let i = 0; i < smaps.length; i++) {
    if (!smaps[i].endsWith('[heap]')) continue;
    for (let j = i + 1; j < smaps.length && !/^[0-9a-f]+-/.test(smaps[j]); j++) {
      const rssLine = /^Rss:\s+(\d+)/.exec(smaps[j]);
      if (rssLine) heap = Number(rssLine[1]) / 1024;
    }
  }
  return { rss, heap, threads };
}

const world = await World.create('bench-job-memory');
let session;
try {
  const out = join(world.root, 'out');
  const marks = join(world.root, 'marks');
  mkdirSync(out, { recursive: true });
  mkdirSync(marks, { recursive: true });
  const engine = join(world.root, 'yt-dlp');
  writeFileSync(engine, engineScript(marks));
  chmodSync(engine, 0o755);
  const ffmpeg = join(world.root, 'ffmpeg');
  writeFileSync(ffmpeg, "#!/bin/sh\necho 'ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers'\n");
  chmodSync(ffmpeg, 0o755);
  session = await world.session({ env: { VEXA_YTDLP: engine, VEXA_FFMPEG: ffmpeg } });
  const pid = world.programPid();
  const settings = (await invoke(session, 'get_settings')).value;
  await invoke(session, 'save_settings', { settings: { ...settings, concurrency: 3, ...(process.env.VEXA_BENCH_QUIET ? { notifyOnFinish: false } : {}) } });

  const started = Date.now();
  if (CALLS) {
    console.log('  calls    RSS MiB   [heap] MiB  threads  seconds');
    for (const [count, label] of [[4000, 'warm-up'], [CALLS, 'then']]) {
      for (let done = 0; done < count; done += 1000) {
        const ran = await session.executeAsync(
          `const [n, done] = arguments;
           (async () => {
             for (let i = 0; i < n; i++)
               await window.__vexa.invoke(i % 2 ? 'list_jobs' : 'clear_finished', i % 2 ? {} : { deleteFiles: false });
           })().then(() => done(null), (error) => done(String(error)));`,
          [Math.min(1000, count - done)],
        );
        if (ran !== null) throw new Error(`the page's calls: ${ran}`);
      }
      const m = memory(pid);
      console.log(
        `${`${label} ${count}`.padStart(12)}  ${m.rss.toFixed(1).padStart(9)}  ${m.heap.toFixed(2).padStart(10)}  ` +
          `${String(m.threads).padStart(7)}  ${String(Math.round((Date.now() - started) / 1000)).padStart(7)}`,
      );
    }
  }
  const tracked = new Map(); // id -> { n, retried, removed }
  let queued = 0;
  let clearedAt = 0;
  if (JOBS) console.log('  jobs    RSS MiB   [heap] MiB  threads  seconds');
  const finished = (status) => ['completed', 'failed', 'cancelled'].includes(status);
  for (const checkpoint of [100, 250, 500, 1000, 2000, 5000]) {
    if (checkpoint > JOBS) break;
    for (;;) {
      const listed = await invoke(session, 'list_jobs', {});
      if (!listed.ok) throw new Error(`list_jobs: ${JSON.stringify(listed.error)}`);
      let unfinished = 0;
      const present = new Set();
      for (const job of listed.value) {
        present.add(job.id);
        if (!finished(job.status)) unfinished++;
        const t = tracked.get(job.id);
        if (!t) continue;
        // The hanging attempt's mark, seen on an earlier look: the program has had its progress line.
        const marked = t.marked;
        t.marked = existsSync(join(marks, String(t.n)));
        if (!t.retried && t.n % 10 === 3 && job.status === 'downloading' && marked) {
          t.retried = true;
          await invoke(session, 'cancel_job', { id: job.id });
          await invoke(session, 'retry_job', { id: job.id });
        }
        if (!t.removed && t.n % 5 === 1 && job.status === 'completed') {
          const removed = await invoke(session, 'remove_job', { id: job.id, deleteFile: true });
          if (removed.ok || removed.error?.code !== 'job_active') t.removed = true;
        }
      }
      for (const id of [...tracked.keys()]) if (!present.has(id)) tracked.delete(id);
      if (queued >= checkpoint && unfinished === 0) break;
      if (queued < checkpoint && unfinished < IN_PROGRAM) {
        const count = Math.min(BATCH, checkpoint - queued);
        const requests = [];
        for (let i = 0; i < count; i++) {
          const n = queued + i;
          requests.push({ url: `https://media.example.com/watch?v=${n}`, title: `Clip ${n}`, preset: 'best', outputDir: out });
        }
        const added = await invoke(session, 'enqueue_jobs', { requests });
        if (!added.ok) throw new Error(`enqueue_jobs: ${JSON.stringify(added.error)}`);
        added.value.forEach((job, i) => tracked.set(job.id, { n: queued + i, retried: false, removed: false, marked: false }));
        queued += count;
        continue;
      }
      if (queued - clearedAt >= 100) {
        clearedAt = queued;
        await invoke(session, 'clear_finished', { deleteFiles: true });
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await invoke(session, 'clear_finished', { deleteFiles: true });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const m = memory(pid);
    console.log(
      `${String(checkpoint).padStart(6)}  ${m.rss.toFixed(1).padStart(9)}  ${m.heap.toFixed(2).padStart(10)}  ` +
        `${String(m.threads).padStart(7)}  ${String(Math.round((Date.now() - started) / 1000)).padStart(7)}`,
    );
  }
} finally {
  if (session) await world.quitSession(session).catch(() => {});
  await world.cleanup();
}
