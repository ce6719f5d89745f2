// Starts the fake release host (tests/fixtures/release_server.py) for one test.
//   const releases = await startReleaseServer();
//   releases.setRoutes({ '/x': { text: 'hello' } });
//   world.launch({ env: releases.programEnv() }); ... await releases.stop();
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, renameSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { tmpdir } from 'node:os';

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures', 'release_server.py');

export async function startReleaseServer() {
  const workDir = mkdtempSync(join(tmpdir(), 'vexa-releases-'));
  const child = spawn('python3', [SCRIPT, '--work-dir', workDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  const info = await new Promise((resolve, reject) => {
    let text = '';
    const onData = (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) {
        child.stdout.off('data', onData);
        resolve(JSON.parse(text.slice(0, end)));
      }
    };
    child.stdout.on('data', onData);
    child.once('exit', (code) => reject(new Error(`release server ended (exit ${code}) before naming its ports`)));
  });
  const https = (path = '') => `https://127.0.0.1:${info.https}${path}`;
  const log = join(workDir, 'requests.log');
  return {
    https,
    http: (path = '') => `http://127.0.0.1:${info.http}${path}`,
    ca: info.ca,
    // The variables that point a program start at this host.
    programEnv: (ffmpegArchivePath = '/ffmpeg/builds/ffmpeg-linux64-gpl.tar.xz') => ({
      VEXA_GITHUB_API_BASE: https(),
      VEXA_GITHUB_BASE: https(),
      VEXA_FFMPEG_ARCHIVE_URL: https(ffmpegArchivePath),
      VEXA_TEST_CA_FILE: info.ca,
    }),
    setRoutes(routes) {
      const temp = join(workDir, 'routes.json.new');
      writeFileSync(temp, JSON.stringify(routes));
      renameSync(temp, join(workDir, 'routes.json'));
    },
    requests() {
      if (!existsSync(log)) return [];
      return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGKILL');
        await ended;
      }
      rmSync(workDir, { recursive: true, force: true });
    },
  };
}
