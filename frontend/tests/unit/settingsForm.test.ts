import { describe, expect, it } from 'vitest'
import type { EnvReport } from '../../src/api/types'
import {
  canSave,
  cookieFieldsFor,
  cookieModeOf,
  denoInstallLabel,
  displayProxy,
  ffmpegInstallLabel,
  formAfterFfmpegInstall,
  installedFfmpegStatus,
  isDirty,
  shortcutFromInput,
  shortFfmpegVersion,
  toolRowTexts,
  updateEndpointHost,
  updateNote,
  upgradeTargetText,
} from '../../src/lib/settingsForm'
import { makeReport, makeSettings } from '../support/records'

describe('dirty and can save', () => {
  it('compares every value, so a value changed back is clean and "" differs from null', () => {
    const stored = makeSettings()
    const form = { ...stored, concurrency: 4 }
    expect(isDirty(form, stored)).toBe(true)
    form.concurrency = stored.concurrency
    expect(isDirty(form, stored)).toBe(false)
    expect(isDirty({ ...stored, rateLimit: '' }, stored)).toBe(true)
    expect(isDirty({ ...stored, notifyOnFinish: false }, stored)).toBe(true)
  })

  it.each([
    [true, { saving: false, resetting: false, loading: false }, true],
    [false, { saving: false, resetting: false, loading: false }, false],
    [true, { saving: true, resetting: false, loading: false }, false],
    [true, { saving: false, resetting: true, loading: false }, false],
    [true, { saving: false, resetting: false, loading: true }, false],
  ])('dirty %s with %o → %s', (dirty, busy, expected) => {
    expect(canSave(dirty, busy)).toBe(expected)
  })
})

describe('cookie mode', () => {
  it.each([
    [{ cookiesFromBrowser: 'firefox', cookiesFile: null }, 'browser'],
    [{ cookiesFromBrowser: 'firefox', cookiesFile: '/c.txt' }, 'browser'],
    [{ cookiesFromBrowser: null, cookiesFile: '/c.txt' }, 'file'],
    [{ cookiesFromBrowser: null, cookiesFile: null }, 'none'],
  ] as const)('of %o is %s', (record, mode) => {
    expect(cookieModeOf(record)).toBe(mode)
  })

  it.each([
    ['browser', { cookiesFromBrowser: null, cookiesFile: '/c.txt' }, { cookiesFromBrowser: 'chrome', cookiesFile: null }],
    ['browser', { cookiesFromBrowser: 'firefox', cookiesFile: null }, { cookiesFromBrowser: 'firefox', cookiesFile: null }],
    ['file', { cookiesFromBrowser: 'firefox', cookiesFile: null }, { cookiesFromBrowser: null, cookiesFile: '' }],
    ['file', { cookiesFromBrowser: null, cookiesFile: '/c.txt' }, { cookiesFromBrowser: null, cookiesFile: '/c.txt' }],
    ['none', { cookiesFromBrowser: 'firefox', cookiesFile: '/c.txt' }, { cookiesFromBrowser: null, cookiesFile: null }],
  ] as const)('switching to %s from %o gives %o', (mode, before, after) => {
    expect(cookieFieldsFor(mode, before)).toEqual(after)
  })
})

describe('small texts', () => {
  it.each([
    ['  Ctrl+Alt+N ', 'Ctrl+Alt+N'],
    ['Super+Shift+D', 'Super+Shift+D'],
    ['   ', null],
    ['', null],
  ])('shortcut input %o is stored as %o', (input, stored) => {
    expect(shortcutFromInput(input)).toBe(stored)
  })

  it.each([
    ['ffmpeg version 6.1.1-static https://johnvansickle.com', '6.1.1-static'],
    ['ffmpeg version   5.1.6-0+deb12u1 Copyright (c) 2000-2024', '5.1.6-0+deb12u1'],
    ['n7.1 built with gcc', 'n7.1'],
    ['ffmpeg version ', '?'],
    ['', '?'],
    [null, '?'],
  ])('short ffmpeg version of %o is %o', (version, short) => {
    expect(shortFfmpegVersion(version)).toBe(short)
  })

  it.each([
    ['install-dir', '应用安装目录（以后更新应用可能被随包引擎覆盖）'],
    ['app-data', '用户数据目录（安装目录不可写时的回退位置）'],
  ])('upgrade target %s', (target, text) => {
    expect(upgradeTargetText(target)).toBe(text)
  })
})

const missing = (overrides: Partial<EnvReport> = {}) => makeReport({
  engine: { available: false, path: null, source: null, version: null, error: null },
  ffmpeg: { name: 'ffmpeg', available: false, path: null, version: null, note: null },
  jsRuntime: { name: '', available: false, path: null, version: null, note: null },
  ...overrides,
})

describe('tool row texts', () => {
  it.each([
    ['while loading', { loading: true, error: null, report: makeReport() }, {
      engineBadge: '检测中…', engineLine: '/usr/bin/yt-dlp', ffmpegBadge: '检测中…', ffmpegLine: '/usr/bin/ffmpeg',
      runtimeBadge: '检测中…', runtimeLine: '/usr/bin/deno',
    }],
    ['without the shell', { loading: false, error: 'no bridge', report: null }, {
      engineBadge: '未连接到桌面程序', engineLine: '启动后自动检测', ffmpegBadge: '未配置', ffmpegLine: '留空时自动从 PATH 检测',
      runtimeBadge: '未检测到', runtimeLine: '优先 Deno，其次 Node/Bun',
    }],
    ['with every tool found', { loading: false, error: null, report: makeReport() }, {
      engineBadge: 'v2025.01.15', engineLine: '/usr/bin/yt-dlp', ffmpegBadge: 'v6.1.1-static', ffmpegLine: '/usr/bin/ffmpeg',
      runtimeBadge: 'deno deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)', runtimeLine: '/usr/bin/deno',
    }],
    ['with nothing found', { loading: false, error: null, report: missing() }, {
      engineBadge: '未找到', engineLine: '未找到 yt-dlp', ffmpegBadge: '未配置', ffmpegLine: '留空时自动从 PATH 检测',
      runtimeBadge: '未检测到', runtimeLine: '优先 Deno，其次 Node/Bun',
    }],
    ['with errors and notes', {
      loading: false,
      error: null,
      report: missing({
        engine: { available: false, path: null, source: null, version: null, error: 'yt-dlp -version 超时' },
        ffmpeg: { name: 'ffmpeg', available: false, path: null, version: null, note: '设置的路径不可用' },
        jsRuntime: { name: 'node', available: true, path: null, version: null, note: '来自 PATH' },
      }),
    }, {
      engineBadge: '未找到', engineLine: 'yt-dlp -version 超时', ffmpegBadge: '未配置', ffmpegLine: '设置的路径不可用',
      runtimeBadge: 'node', runtimeLine: '来自 PATH',
    }],
    ['with a found engine without version', {
      loading: false,
      error: null,
      report: makeReport({
        engine: { available: true, path: '/x/yt-dlp', source: 'path', version: null, error: null },
        ffmpeg: { name: 'ffmpeg', available: true, path: '/x/ffmpeg', version: null, note: null },
      }),
    }, { engineBadge: 'v?', ffmpegBadge: 'v?' }],
  ])('%s', (_, state, texts) => {
    expect(toolRowTexts(state)).toMatchObject(texts)
  })

  it.each([
    [true, makeReport(), '下载中…（约 35 MB）', '安装中…（约 40 MB）'],
    [false, makeReport(), '重新下载 ffmpeg', '重新安装 Deno'],
    [false, missing(), '一键下载 ffmpeg', '一键安装 Deno'],
    [false, null, '一键下载 ffmpeg', '一键安装 Deno'],
  ])('install buttons while installing %s', (installing, report, ffmpeg, deno) => {
    expect(ffmpegInstallLabel(installing, report)).toBe(ffmpeg)
    expect(denoInstallLabel(installing, report)).toBe(deno)
  })
})

describe('ffmpeg install result', () => {
  it('gives the form back with its edits and the installed path', () => {
    const before = makeSettings({ concurrency: 5, theme: 'light', ffmpegPath: '/old/ffmpeg' })
    const installed = { path: '/data/tools/ffmpeg', version: 'ffmpeg version 7.1 Copyright' }
    const form = formAfterFfmpegInstall(before, installed)
    expect(form).toEqual({ ...before, ffmpegPath: '/data/tools/ffmpeg' })
    expect(Object.keys(form)).toEqual(Object.keys(before))
    expect(before.ffmpegPath).toBe('/old/ffmpeg')
    expect(installedFfmpegStatus(installed)).toEqual({
      name: 'ffmpeg',
      available: true,
      path: '/data/tools/ffmpeg',
      version: 'ffmpeg version 7.1 Copyright',
      note: '来自应用内下载',
    })
  })
})

describe('update note', () => {
  it.each([
    ['https://updates.example.test/vexa/', 'updates.example.test'],
    ['https://updates.example.test:8443', 'updates.example.test:8443'],
    // Slicing at the first "/" after the scheme would name "user:pw@evil.test" or "evil.test#".
    ['https://evil.test#@updates.example.test/', 'evil.test'],
    ['https://user:pw@updates.example.test/x', 'updates.example.test'],
    ['', ''],
    ['   ', ''],
    [null, ''],
    ['not a url', null],
  ])('endpoint %o has the host %o', (endpoint, host) => {
    expect(updateEndpointHost(endpoint)).toBe(host)
  })

  it('names the host, or says that no update service is configured', () => {
    expect(updateNote('https://updates.example.test/vexa')).toContain('updates.example.test；')
    expect(updateNote('')).toMatch(/^未配置更新服务/)
    expect(updateNote('::')).toMatch(/^更新服务地址无效/)
    for (const endpoint of ['', 'https://updates.example.test'])
      expect(updateNote(endpoint)).toContain('“启动时自动检查更新（引擎与应用）”')
  })
})

describe('detected proxy display', () => {
  it.each([
    ['http://127.0.0.1:3128', 'http://127.0.0.1:3128'],
    ['http://proxy.example.test:8080/', 'http://proxy.example.test:8080/'],
    ['http://alice:s3cret@proxy.example.test:8080', 'http://proxy.example.test:8080'],
    ['socks5://alice@127.0.0.1:1080', 'socks5://127.0.0.1:1080'],
    ['http://a:p@ss@host:1', 'http://host:1'],
  ])('%s is shown as %s', (address, shown) => {
    expect(displayProxy(address)).toBe(shown)
    expect(displayProxy(address)).not.toMatch(/s3cret|alice|p@ss/)
  })
})
