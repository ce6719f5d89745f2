// 粘贴 in 新建下载 against the desktop's clipboard as other programs fill it:
// a text offered in one form alone (UTF8_STRING as terminals and older X
// programs offer it, STRING, COMPOUND_TEXT, text/plain), a picture alone, nothing at all,
// several links, a huge text, and what the window itself copied.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { World, run, waitFor } from './lib/harness.mjs';
import { byTestId, moveStep, pointer, pressSteps, spotOf } from './lib/person.mjs';

const CONTROL = '\uE009';
// A 1 × 1 picture.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
// The most of a clipboard's text that the window gives the page.
const MAX_TEXT_BYTES = 1024 * 1024;

// What the clipboard's owner is asked for, as xclip answers it.
async function clipboardBytes(world, target) {
  const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard', '-t', target],
    { env: world.env, encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 });
  return stdout;
}

// Puts `data` on the desktop's clipboard as another program does, offered as
// `target` alone; resolves once the clipboard holds it. `requests()` counts
// the times the content was asked for (a TARGETS question does not count).
async function offer(world, data, target) {
  const holder = spawn('xclip', ['-quiet', '-verbose', '-selection', 'clipboard', '-t', target],
    { env: world.env, stdio: ['pipe', 'pipe', 'pipe'] });
  let said = '';
  holder.stdout.on('data', (chunk) => (said += chunk));
  holder.stderr.on('data', (chunk) => (said += chunk));
  const ended = new Promise((resolve) => holder.once('exit', resolve));
  holder.stdin.end(data);
  const requests = () => Math.max(0, ...[...said.matchAll(/selection request number (\d+)/g)].map((m) => Number(m[1]) - 1));
  await waitFor(`the clipboard to hold the ${target} offer`, async () =>
    Buffer.compare(await clipboardBytes(world, target), Buffer.from(data)) === 0, { timeout: 30_000 });
  return {
    requests,
    async release() {
      holder.kill();
      await ended;
    },
  };
}

// Nobody owns the clipboard: asking it for its targets fails.
async function emptyClipboard(world) {
  await waitFor('the clipboard to be empty', () => clipboardBytes(world, 'TARGETS').then(() => false, () => true));
}

test('粘贴 puts what the clipboard holds as text into the link field, and nothing else', { timeout: 240_000 }, async (t) => {
  const world = await World.create('paste');
  const holders = [];
  t.after(async () => {
    for (const holder of holders) await holder.release();
    await world.cleanup();
  });
  const session = await world.session();
  await waitFor('the link field', () => session.execute(`return !!document.querySelector('#media-url')`));
  // Each change of the button's busy state, as it happens: a paste has ended
  // when the button went from busy back to idle.
  await session.execute(`window.__pastesEnded = 0;
    new MutationObserver((records) => {
      for (const r of records) if (r.oldValue === 'true') window.__pastesEnded += 1;
    }).observe(${byTestId('paste-link')}, { attributes: true, attributeFilter: ['aria-busy'], attributeOldValue: true });
    return null;`);

  const field = () => session.execute(`return document.querySelector('#media-url').value`);
  const type = (text) => session.execute(`const input = document.querySelector('#media-url');
    input.value = arguments[0]; input.dispatchEvent(new Event('input', { bubbles: true })); return null;`, [text]);
  const message = () => session.execute(`return ${byTestId('link-message')}?.innerText ?? null`);
  const pastesEnded = () => session.execute('return window.__pastesEnded');
  // Waits for the field to hold `text`; says what it holds instead when it does not.
  const fieldHolds = (text) => waitFor('the field\'s text', async () => (await field()) === text)
    .catch(async () => assert.equal(await field(), text));
  const messageSays = (pattern) => waitFor('the link field\'s message', async () => pattern.test(await message() ?? ''))
    .catch(async () => assert.match(await message() ?? '(none)', pattern));
  const nothingProbed = async () => assert.deepEqual(
    await session.execute(`return [!!${byTestId('media-card')}, !!${byTestId('probe-error')}, !!${byTestId('probe-spinner')}]`),
    [false, false, false]);
  // A person's click on 粘贴; resolves once that paste has ended.
  const paste = async () => {
    const before = await pastesEnded();
    await pointer(session, [moveStep(await spotOf(session, '[data-testid="paste-link"]'), 200), ...pressSteps(60)]);
    await waitFor('the paste to end', async () => (await pastesEnded()) > before, { timeout: 60_000 });
  };
  const holding = async (data, target) => {
    const holder = await offer(world, data, target);
    holders.push(holder);
    return holder;
  };

  const texts = [
    { name: 'UTF8_STRING alone, among blanks and line ends', target: 'UTF8_STRING', clipboard: ' \n  https://a.test/watch?v=utf8\r\n\t', link: 'https://a.test/watch?v=utf8' },
    // ISO 8859-1, as the form is defined: é is one byte.
    { name: 'STRING alone, in Latin-1', target: 'STRING', clipboard: Buffer.from('http://a.test/caf\xe9\n', 'latin1'), link: 'http://a.test/café' },
    { name: 'COMPOUND_TEXT alone', target: 'COMPOUND_TEXT', clipboard: 'https://a.test/compound\n', link: 'https://a.test/compound' },
    { name: 'text/plain;charset=utf-8 alone', target: 'text/plain;charset=utf-8', clipboard: 'https://a.test/播放列表?id=3 ', link: 'https://a.test/播放列表?id=3' },
    { name: 'text/plain alone', target: 'text/plain', clipboard: 'https://a.test/plain\n', link: 'https://a.test/plain' },
  ];
  for (const { name, target, clipboard, link } of texts) {
    await t.test(`a link offered as ${name}: the field holds it, trimmed, and nothing is probed`, async () => {
      await type('https://typed.test/v');
      await holding(clipboard, target);
      await paste();
      await fieldHolds(link);
      assert.equal(await message(), null);
      await nothingProbed();
    });
  }

  await t.test('several links on separate lines: refused with the page\'s message, the typed link stays', async () => {
    await type('https://typed.test/several');
    await holding('https://a.test/1\nhttps://a.test/2\nhttps://a.test/3\n', 'UTF8_STRING');
    await paste();
    await messageSays(/一次只能解析一个链接.*3 个链接/);
    assert.equal(await field(), 'https://typed.test/several');
    await nothingProbed();
  });

  await t.test('a picture alone: the clipboard\'s owner is asked, and the typed link stays', async () => {
    await type('https://typed.test/picture');
    const picture = await holding(PNG, 'image/png');
    const asked = picture.requests();
    await paste();
    // The window asked the picture's owner for text, and the page had its answer.
    await waitFor('the owner to be asked', () => picture.requests() > asked);
    assert.equal(await field(), 'https://typed.test/picture');
    assert.equal(await message(), null);
  });

  await t.test('nothing on the clipboard: the typed link stays', async () => {
    for (const holder of holders.splice(0)) await holder.release();
    await emptyClipboard(world);
    await type('https://typed.test/empty');
    await paste();
    assert.equal(await field(), 'https://typed.test/empty');
    assert.equal(await message(), null);
  });

  await t.test('a huge text: the page gets its first MiB, and a link among blanks comes out whole', async () => {
    const link = 'https://a.test/watch?v=huge';
    await type('https://typed.test/huge');
    await holding(`${link}${' '.repeat(3 * MAX_TEXT_BYTES)}\n`, 'UTF8_STRING');
    await paste();
    await fieldHolds(link);
    // 3 MiB of links of 32 bytes each: the page counts those of the first MiB.
    const links = Array.from({ length: (3 * MAX_TEXT_BYTES) / 32 }, (_, i) => `https://a.test/v/${String(i).padStart(14, '0')}\n`);
    assert.equal(links[0].length, 32);
    await holding(links.join(''), 'UTF8_STRING');
    await paste();
    await messageSays(new RegExp(`这段文字里有 ${MAX_TEXT_BYTES / 32} 个链接`));
    assert.equal(await field(), link);
  });

  await t.test('a link the window itself copied from the field', async () => {
    for (const holder of holders.splice(0)) await holder.release();
    await type('https://a.test/copied?from=field');
    await session.execute(`const input = document.querySelector('#media-url'); input.focus(); input.select(); return null;`);
    await session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [
      { type: 'keyDown', value: CONTROL }, { type: 'keyDown', value: 'c' }, { type: 'pause', duration: 60 },
      { type: 'keyUp', value: 'c' }, { type: 'keyUp', value: CONTROL }] }] });
    await session.command('DELETE', '/actions');
    await waitFor('the copy to reach the clipboard', async () =>
      (await clipboardBytes(world, 'UTF8_STRING').catch(() => Buffer.alloc(0))).toString() === 'https://a.test/copied?from=field');
    await type('https://typed.test/own');
    await paste();
    await fieldHolds('https://a.test/copied?from=field');
  });
});
