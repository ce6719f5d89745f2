// Texts of the header pill and the status bar, derived from the engine store.
import type { EnvReport } from '../api/types'

/** Shown until the shell reports its version. */
export const APP_VERSION_FALLBACK = __APP_VERSION__

/** Shown where the engine state would be when the page runs outside the desktop window. */
export const NOT_CONNECTED_TEXT = '未连接到桌面程序'
export const BROWSER_DEBUG_HINT = '在浏览器中调试时，需要通过桌面程序的开发命令启动页面'

export const sourceLabels: Readonly<Record<string, string>> = {
  'env': '环境变量',
  'app-dir': '应用目录',
  'project-dir': '项目目录',
  'cwd': '工作目录',
  'path': 'PATH',
  'setting': '设置',
}

/** Unknown sources, such as "app-data", are shown as received. */
export function sourceLabel(source: string): string {
  return Object.hasOwn(sourceLabels, source) ? sourceLabels[source]! : source
}

export interface EngineView {
  loading: boolean
  error: string | null
  report: EnvReport | null
}

/** "ffmpeg version 6.1.1-static https://…" → "6.1.1-static"; "" without a version. */
export function shortFfmpegVersion(version: string | null | undefined): string {
  if (!version)
    return ''
  const rest = version.trim().replace(/^ffmpeg version\s*/, '')
  return rest.split(/\s+/)[0] ?? ''
}

/**
 * The tooltip of a tool that is not available: why, naming its path. A tool that was
 * found but did not answer (or failed) has both; the reason may name the path itself.
 */
function unavailableLine(path: string | null | undefined, reason: string | null | undefined): string {
  if (path && reason)
    return reason.includes(path) ? reason : `${path}：${reason}`
  return reason || path || ''
}

export function enginePillText({ loading, report }: EngineView): string {
  if (loading)
    return '检测中'
  return report?.engine.available ? '引擎就绪' : '引擎未就绪'
}

export function engineReady({ report }: EngineView): boolean {
  return report?.engine.available === true
}

export function ytdlpText({ loading, error, report }: EngineView): string {
  if (loading)
    return 'yt-dlp：检测中…'
  if (error)
    return `yt-dlp：${NOT_CONNECTED_TEXT}`
  const engine = report?.engine
  if (!engine?.available)
    return engine?.path ? 'yt-dlp：不可用' : 'yt-dlp：未找到'
  const source = engine.source ? ` · ${sourceLabel(engine.source)}` : ''
  return `yt-dlp ${engine.version ?? ''}${source}`.trim()
}

export function ytdlpTooltip({ error, report }: EngineView): string {
  if (error)
    return `${error}（${BROWSER_DEBUG_HINT}）`
  const engine = report?.engine
  if (engine && !engine.available)
    return unavailableLine(engine.path, engine.error) || '尚未检测'
  return engine?.path || engine?.error || '尚未检测'
}

/**
 * A path without an ffmpeg that can be used is one that is set, or found, but
 * does not answer or cannot run: it is unusable, not missing. The tooltip says why.
 */
export function ffmpegText({ loading, report }: EngineView): string {
  if (loading)
    return 'ffmpeg：检测中…'
  const ffmpeg = report?.ffmpeg
  if (!ffmpeg?.available)
    return ffmpeg?.path ? 'ffmpeg：不可用' : 'ffmpeg：未配置'
  return `ffmpeg ${shortFfmpegVersion(ffmpeg.version)}`.trim()
}

export function ffmpegTooltip({ report }: EngineView): string {
  const ffmpeg = report?.ffmpeg
  if (ffmpeg && !ffmpeg.available)
    return unavailableLine(ffmpeg.path, ffmpeg.note) || '未检测'
  return ffmpeg?.path || ffmpeg?.note || '未检测'
}

export function runtimeText({ loading, report }: EngineView): string {
  if (loading)
    return 'JS：检测中…'
  const runtime = report?.jsRuntime
  if (!runtime?.available)
    return 'JS：未检测到'
  const version = (runtime.version ?? '').trim().split(/\s+/).slice(0, 2).join(' ')
  return `JS：${runtime.name} ${version}`.trim()
}

export function runtimeTooltip({ report }: EngineView): string {
  const runtime = report?.jsRuntime
  return runtime?.path || runtime?.note || '未检测'
}
