// Starts the local media site (tests/fixtures/media_server.py) for one test.
//   const media = await startMediaServer();
//   media.url('/clip.mp4'); ... await media.stop();
// The generated media is kept in VEXA_TEST_MEDIA_DIR (set by CTest) and reused.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { tmpdir } from 'node:os';

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures', 'media_server.py');
const MEDIA_DIR = process.env.VEXA_TEST_MEDIA_DIR ?? join(tmpdir(), 'vexa-test-media');

export async function startMediaServer({ verbose = false } = {}) {
  const args = [SCRIPT, '--media-dir', MEDIA_DIR];
  if (verbose) args.push('--verbose');
  const child = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    const onData = (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        child.stdout.off('data', onData);
        resolve(Number(text.slice(0, end).trim()));
      }
    };
    child.stdout.on('data', onData);
    child.once('exit', (code) => reject(new Error(`media server ended (exit ${code}) before naming its port`)));
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    port,
    base,
    url: (path) => `${base}${path}`,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGKILL');
      await ended;
    },
  };
}

// A port on 127.0.0.1 that refuses every connection until `close()`: a
// helper holds it bound and never listens (Node cannot bind without
// listening), so that nothing else running on the machine can take it
// meanwhile. The helper also ends when this process does.
const HOLD_PORT = [
  'import socket, sys',
  'held = socket.socket()',
  "held.bind(('127.0.0.1', 0))",
  'print(held.getsockname()[1], flush=True)',
  'sys.stdin.read()',
].join('\n');

export async function refusingPort() {
  const child = spawn('/usr/bin/python3', ['-c', HOLD_PORT], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(Number(text.trim()));
    });
    child.once('exit', (code) => reject(new Error(`the port holder ended (exit ${code}) before naming its port`)));
  });
  child.unref();
  child.stdin.unref?.();
  child.stdout.unref?.();
  return {
    port,
    close() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    },
  };
}
