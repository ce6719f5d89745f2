// A minimal W3C WebDriver client over Node's fetch, for WebKitWebDriver.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

// The TCP port that process `pid` listens on, or null while it listens on none.
function listeningPort(pid) {
  const sockets = new Set();
  try {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      try {
        const inode = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`))?.[1];
        if (inode) sockets.add(inode);
      } catch {}
    }
  } catch {
    return null;
  }
  // Columns: slot, local address:port (hex), remote address, state (0A: listening), ..., inode.
  for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const columns = line.trim().split(/\s+/);
    if (columns[3] === '0A' && sockets.has(columns[9])) return parseInt(columns[1].split(':')[1], 16);
  }
  return null;
}

export class WebDriverError extends Error {}

// How long a script may run in the page: a page that reads a message of
// megabytes on a machine with every core busy takes far longer than the
// 30 seconds WebDriver gives by default.
const SCRIPT_LIMIT_MS = 90_000;
// Every request gets an answer or a clear failure within this time, beyond
// the script limit and a start of the program on a busy machine, so that a
// stuck command fails the test with its name instead of stalling it.
const REQUEST_LIMIT_MS = 120_000;
// A snapshot takes well under a second on an idle machine.
const SCREENSHOT_LIMIT_MS = 30_000;

export class Driver {
  // `args`: more of the driver's options, such as `--target=host:port`.
  // The driver listens on a port the system gives it: one chosen here and
  // handed over could be taken by anything else on the machine meanwhile.
  static async start(env, args = []) {
    const child = spawn('WebKitWebDriver', ['--port=0', '--host=127.0.0.1', ...args], {
      env,
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    for (let i = 0; i < 100 && child.exitCode === null && child.signalCode === null; i++) {
      const port = listeningPort(child.pid);
      if (port !== null) {
        const driver = new Driver(child, `http://127.0.0.1:${port}`);
        try {
          await driver.request('GET', '/status', undefined, 2000);
          return driver;
        } catch {}
      }
      await sleep(100);
    }
    child.kill('SIGTERM');
    throw new WebDriverError('WebKitWebDriver did not start');
  }

  constructor(process, base) {
    this.process = process;
    this.base = base;
  }

  async request(method, path, body, limitMs = REQUEST_LIMIT_MS) {
    let data, response;
    try {
      response = await fetch(this.base + path, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(limitMs),
      });
      data = await response.json();
    } catch (error) {
      if (error.name === 'TimeoutError') {
        throw new WebDriverError(`${method} ${path}: WebKitWebDriver gave no answer within ${limitMs / 1000} s`);
      }
      throw new WebDriverError(`${method} ${path}: ${error.message}${error.cause ? ` (${error.cause.message})` : ''}`);
    }
    if (!response.ok) {
      const value = data.value ?? {};
      throw new WebDriverError(`${method} ${path}: ${value.error}: ${value.message}`);
    }
    return data.value;
  }

  async newSession(binary, args = []) {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args }, timeouts: { script: SCRIPT_LIMIT_MS } },
      },
    });
    return new Session(this, value.sessionId);
  }

  // A session with the program that the driver was started `--target` at.
  async attachedSession() {
    const value = await this.request('POST', '/session', { capabilities: { alwaysMatch: { timeouts: { script: SCRIPT_LIMIT_MS } } } });
    return new Session(this, value.sessionId);
  }

  stop() {
    this.process.kill('SIGTERM');
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  command(method, path, body, limitMs) {
    return this.driver.request(method, `/session/${this.id}${path}`, body, limitMs);
  }

  execute(script, args = [], limitMs) {
    return this.command('POST', '/execute/sync', { script, args }, limitMs);
  }

  // `script` receives its arguments and a `done` callback as the last one.
  executeAsync(script, args = []) {
    return this.command('POST', '/execute/async', { script, args });
  }

  title() {
    return this.command('GET', '/title');
  }

  url() {
    return this.command('GET', '/url');
  }

  navigate(url) {
    return this.command('POST', '/url', { url });
  }

  windowRect() {
    return this.command('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.command('POST', '/window/rect', rect);
  }

  async screenshot() {
    // Without compositing, WebKit's automation takes the snapshot at the next
    // paint. A single nudge can paint before the request arrives and leave it
    // waiting on an idle page, so keep painting until the snapshot is back.
    await this.execute(`if (!window.__vexaShotNudge) {
        window.__vexaShotNudge = setInterval(() => {
          const style = document.documentElement.style;
          style.opacity = style.opacity ? '' : '0.999';
        }, 25);
      }`);
    try {
      return Buffer.from(await this.command('GET', '/screenshot', undefined, SCREENSHOT_LIMIT_MS), 'base64');
    } finally {
      await this.execute(`clearInterval(window.__vexaShotNudge); window.__vexaShotNudge = 0;
        document.documentElement.style.opacity = '';`, [], 10_000).catch(() => {});
    }
  }

  async end() {
    try {
      await this.command('DELETE', '');
    } catch {
      // The program may already have ended.
    }
  }
}
