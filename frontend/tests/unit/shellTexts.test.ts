import { describe, expect, it } from 'vitest'
import type { EnvReport } from '../../src/api/types'
import {
  enginePillText,
  ffmpegText,
  ffmpegTooltip,
  NOT_CONNECTED_TEXT,
  runtimeText,
  runtimeTooltip,
  shortFfmpegVersion,
  ytdlpText,
  ytdlpTooltip,
  type EngineView,
} from '../../src/lib/shellTexts'
import { makeReport } from '../support/records'

const idle = (report: EnvReport | null): EngineView => ({ loading: false, error: null, report })
const withEngine = (engine: Partial<EnvReport['engine']>) => idle(makeReport({ engine: { ...makeReport().engine, ...engine } }))

describe('engine pill and yt-dlp text', () => {
  it.each<[string, EngineView, string, string]>([
    ['checking', { loading: true, error: 'x', report: null }, '检测中', 'yt-dlp：检测中…'],
    ['not connected', { loading: false, error: 'bridge', report: null }, '引擎未就绪', `yt-dlp：${NOT_CONNECTED_TEXT}`],
    ['no report', idle(null), '引擎未就绪', 'yt-dlp：未找到'],
    ['engine missing', withEngine({ available: false, path: null, source: null, version: null, error: '未找到 yt-dlp' }), '引擎未就绪', 'yt-dlp：未找到'],
    ['found but not answering', withEngine({ available: false, version: null, error: '/mnt/yt-dlp: 没有在 5 秒内响应（/mnt 上的文件系统无响应）' }), '引擎未就绪', 'yt-dlp：不可用'],
    ['found on PATH', withEngine({ source: 'path' }), '引擎就绪', 'yt-dlp 2025.01.15 · PATH'],
    ['named by the environment', withEngine({ source: 'env' }), '引擎就绪', 'yt-dlp 2025.01.15 · 环境变量'],
    ['in the tools folder', withEngine({ source: 'app-data' }), '引擎就绪', 'yt-dlp 2025.01.15 · app-data'],
    ['an odd source text', withEngine({ source: 'constructor' }), '引擎就绪', 'yt-dlp 2025.01.15 · constructor'],
    ['without source', withEngine({ source: null }), '引擎就绪', 'yt-dlp 2025.01.15'],
  ])('%s', (_, view, pill, text) => {
    expect(enginePillText(view)).toBe(pill)
    expect(ytdlpText(view)).toBe(text)
  })

  it.each<[string, EngineView, string]>([
    ['not connected', { loading: false, error: 'bridge gone', report: null }, 'bridge gone（在浏览器中调试时，需要通过桌面程序的开发命令启动页面）'],
    ['a found engine', idle(makeReport()), '/usr/bin/yt-dlp'],
    ['a failed engine', withEngine({ available: false, path: null, error: '未找到 yt-dlp' }), '未找到 yt-dlp'],
    ['a file that did not answer', withEngine({ available: false, path: '/mnt/yt-dlp', error: '/mnt/yt-dlp: 没有在 5 秒内响应（/mnt 上的文件系统无响应）' }), '/mnt/yt-dlp: 没有在 5 秒内响应（/mnt 上的文件系统无响应）'],
    ['a file that failed', withEngine({ available: false, path: '/opt/yt-dlp', error: '文件存在，但执行 --version 失败' }), '/opt/yt-dlp：文件存在，但执行 --version 失败'],
    ['nothing yet', idle(null), '尚未检测'],
  ])('tooltip when %s', (_, view, tooltip) => {
    expect(ytdlpTooltip(view)).toBe(tooltip)
  })
})

describe('ffmpeg and script-runtime texts', () => {
  it.each([
    ['ffmpeg version 6.1.1-static https://johnvansickle.com', '6.1.1-static'],
    ['n7.1 built with gcc', 'n7.1'],
    [null, ''],
  ])('short version of %o is %o', (version, expected) => {
    expect(shortFfmpegVersion(version)).toBe(expected)
  })

  it.each<[string, EngineView, string, string]>([
    ['checking', { loading: true, error: null, report: null }, 'ffmpeg：检测中…', 'JS：检测中…'],
    ['no report', idle(null), 'ffmpeg：未配置', 'JS：未检测到'],
    ['both found', idle(makeReport()), 'ffmpeg 6.1.1-static', 'JS：deno deno 2.1.4'],
    ['none set and none found', idle(makeReport({
      ffmpeg: { name: 'ffmpeg', available: false, path: null, version: null, note: '未安装或无法执行；合并/转码/嵌入功能会自动降级' },
    })), 'ffmpeg：未配置', 'JS：deno deno 2.1.4'],
    ['a set ffmpeg that does not answer', idle(makeReport({
      ffmpeg: { name: 'ffmpeg', available: false, path: '/mnt/ffmpeg', version: null, note: '/mnt/ffmpeg: 没有在 5 秒内启动（它或它的解释器所在的文件系统无响应）' },
    })), 'ffmpeg：不可用', 'JS：deno deno 2.1.4'],
    ['a set ffmpeg that cannot run', idle(makeReport({
      ffmpeg: { name: 'ffmpeg', available: false, path: '/opt/ffmpeg', version: null, note: '设置中的 ffmpeg 无法执行 -version，请检查文件是否完整' },
    })), 'ffmpeg：不可用', 'JS：deno deno 2.1.4'],
    ['a set ffmpeg that is gone', idle(makeReport({
      ffmpeg: { name: 'ffmpeg', available: false, path: '/gone/ffmpeg', version: null, note: '设置中的 ffmpeg 路径不存在，请重新选择' },
    })), 'ffmpeg：不可用', 'JS：deno deno 2.1.4'],
    ['versions unknown', idle(makeReport({
      ffmpeg: { name: 'ffmpeg', available: true, path: '/f', version: null, note: null },
      jsRuntime: { name: 'node', available: true, path: '/n', version: null, note: 'x' },
    })), 'ffmpeg', 'JS：node'],
  ])('%s', (_, view, ffmpeg, runtime) => {
    expect(ffmpegText(view)).toBe(ffmpeg)
    expect(runtimeText(view)).toBe(runtime)
  })

  it('tooltips fall back from path to note to 未检测', () => {
    const report = makeReport({
      ffmpeg: { name: 'ffmpeg', available: false, path: null, version: null, note: '未安装或无法执行' },
      jsRuntime: { name: 'none', available: false, path: null, version: null, note: null },
    })
    expect(ffmpegTooltip(idle(report))).toBe('未安装或无法执行')
    expect(runtimeTooltip(idle(report))).toBe('未检测')
    expect(ffmpegTooltip(idle(makeReport()))).toBe('/usr/bin/ffmpeg')
  })

  it('tooltip names a set ffmpeg that cannot be used, and why', () => {
    const stalled = '/mnt/ffmpeg: 没有在 5 秒内响应（/mnt 上的文件系统无响应）'
    const hung = idle(makeReport({ ffmpeg: { name: 'ffmpeg', available: false, path: '/mnt/ffmpeg', version: null, note: stalled } }))
    expect(ffmpegTooltip(hung)).toBe(stalled)
    const missing = idle(makeReport({ ffmpeg: { name: 'ffmpeg', available: false, path: '/gone/ffmpeg', version: null, note: '设置中的 ffmpeg 路径不存在，请重新选择' } }))
    expect(ffmpegTooltip(missing)).toBe('/gone/ffmpeg：设置中的 ffmpeg 路径不存在，请重新选择')
  })
})
