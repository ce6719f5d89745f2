// A mount of stalling_fs (a small FUSE file system of the tests): it passes
// every call through to a backing folder, except while it hangs, when every
// call (or only the one named) waits, as on a network share whose server
// stopped answering or answers late.
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { run, waitFor } from './harness.mjs';

const mounted = (point) => readFileSync('/proc/self/mounts', 'utf8').split('\n').some((line) => line.split(' ')[1] === point);

// Mounts a share under `root`: `hang(call)` holds every call, or only `call`
// ("unlink"), until `answer()`.
export async function mountStallingFs(root) {
  const backing = join(root, 'backing');
  const point = join(root, 'share');
  const flag = join(root, 'hang');
  mkdirSync(backing, { recursive: true });
  mkdirSync(point, { recursive: true });
  const child = spawn(process.env.VEXA_STALLING_FS, [backing, flag, point], { stdio: 'ignore' });
  await waitFor('the share to mount', async () => mounted(point));
  const answer = () => rmSync(flag, { force: true });
  return {
    path: point,
    hang: (call = '') => writeFileSync(flag, call),
    answer,
    unmount: async () => {
      answer();
      await run('fusermount3', ['-u', '-z', point]).catch(() => {});
      child.kill();
    },
  };
}
