// Rules of the settings form and the texts of its tool rows, kept out of the
// view so they can be tested without rendering it.
import type { EngineUpgradeResult, EnvReport, Settings, ToolInstallResult, ToolStatus } from '../api/types'
import { NOT_CONNECTED_TEXT, shortFfmpegVersion as versionWord } from './shellTexts'

export type CookieMode = 'none' | 'browser' | 'file'

export const cookieModeOptions: readonly { id: CookieMode, label: string }[] = [
  { id: 'none', label: '不使用' },
  { id: 'browser', label: '浏览器' },
  { id: 'file', label: '文件' },
]

export const engineChannelOptions: readonly { id: Settings['engineChannel'], label: string }[] = [
  { id: 'stable', label: 'stable（正式版）' },
  { id: 'nightly', label: 'nightly（每日构建）' },
]

export const SAVED_BANNER_MS = 2600

export const RESET_CONFIRM_TEXT = '确定恢复默认设置吗？下载目录、并发数、代理和主题都会重置。'

export const FFMPEG_INSTALL_NOTE = '来自应用内下载'

/** Both records carry the same keys in the same order, so the JSON texts compare every value. */
export function isDirty(form: Settings, stored: Settings): boolean {
  return JSON.stringify(form) !== JSON.stringify(stored)
}

export interface SettingsBusy {
  saving: boolean
  resetting: boolean
  loading: boolean
}

export function canSave(dirty: boolean, { saving, resetting, loading }: SettingsBusy): boolean {
  return dirty && !saving && !resetting && !loading
}

export function cookieModeOf(settings: Pick<Settings, 'cookiesFromBrowser' | 'cookiesFile'>): CookieMode {
  if (settings.cookiesFromBrowser !== null)
    return 'browser'
  if (settings.cookiesFile !== null)
    return 'file'
  return 'none'
}

/** The form's cookie fields after choosing a mode: only the chosen source keeps a value. */
export function cookieFieldsFor(
  mode: CookieMode,
  form: Pick<Settings, 'cookiesFromBrowser' | 'cookiesFile'>,
): Pick<Settings, 'cookiesFromBrowser' | 'cookiesFile'> {
  switch (mode) {
    case 'browser':
      return { cookiesFromBrowser: form.cookiesFromBrowser ?? 'chrome', cookiesFile: null }
    case 'file':
      return { cookiesFromBrowser: null, cookiesFile: form.cookiesFile ?? '' }
    default:
      return { cookiesFromBrowser: null, cookiesFile: null }
  }
}

/** The shortcut as stored: blanks at either end dropped, nothing left means none. */
export function shortcutFromInput(text: string): string | null {
  const trimmed = text.trim()
  return trimmed === '' ? null : trimmed
}

/** "ffmpeg version 6.1.1-static https://…" → "6.1.1-static"; "?" when nothing is left. */
export function shortFfmpegVersion(version: string | null | undefined): string {
  return versionWord(version) || '?'
}

export interface EngineRowState {
  loading: boolean
  error: string | null
  report: EnvReport | null
}

export interface ToolRowTexts {
  engineBadge: string
  engineLine: string
  ffmpegBadge: string
  ffmpegLine: string
  runtimeBadge: string
  runtimeLine: string
}

function engineBadge({ loading, error, report }: EngineRowState): string {
  if (loading)
    return '检测中…'
  if (error)
    return NOT_CONNECTED_TEXT
  if (report?.engine.available)
    return `v${report.engine.version ?? '?'}`
  return '未找到'
}

function engineLine({ report }: EngineRowState): string {
  if (!report)
    return '启动后自动检测'
  return report.engine.path || report.engine.error || '未找到 yt-dlp'
}

function ffmpegBadge({ loading, report }: EngineRowState): string {
  if (loading)
    return '检测中…'
  if (report?.ffmpeg.available)
    return `v${shortFfmpegVersion(report.ffmpeg.version)}`
  return '未配置'
}

function runtimeBadge({ loading, report }: EngineRowState): string {
  if (loading)
    return '检测中…'
  const runtime = report?.jsRuntime
  if (runtime?.available)
    return `${runtime.name} ${runtime.version ?? ''}`.trim()
  return '未检测到'
}

export function toolRowTexts(state: EngineRowState): ToolRowTexts {
  const { report } = state
  return {
    engineBadge: engineBadge(state),
    engineLine: engineLine(state),
    ffmpegBadge: ffmpegBadge(state),
    ffmpegLine: report?.ffmpeg.path || report?.ffmpeg.note || '留空时自动从 PATH 检测',
    runtimeBadge: runtimeBadge(state),
    runtimeLine: report?.jsRuntime.path || report?.jsRuntime.note || '优先 Deno，其次 Node/Bun',
  }
}

export function ffmpegInstallLabel(installing: boolean, report: EnvReport | null): string {
  if (installing)
    return '下载中…（约 35 MB）'
  return report?.ffmpeg.available ? '重新下载 ffmpeg' : '一键下载 ffmpeg'
}

export function denoInstallLabel(installing: boolean, report: EnvReport | null): string {
  if (installing)
    return '安装中…（约 40 MB）'
  return report?.jsRuntime.name === 'deno' ? '重新安装 Deno' : '一键安装 Deno'
}

export function upgradeTargetText(target: EngineUpgradeResult['target']): string {
  return target === 'install-dir'
    ? '应用安装目录（以后更新应用可能被随包引擎覆盖）'
    : '用户数据目录（安装目录不可写时的回退位置）'
}

/**
 * After an ffmpeg install the store holds the new path (the back end stored
 * it); the form gets back the edits made before the install, with that path.
 */
export function formAfterFfmpegInstall(before: Settings, installed: ToolInstallResult): Settings {
  return { ...before, ffmpegPath: installed.path }
}

export function installedFfmpegStatus(installed: ToolInstallResult): ToolStatus {
  return { name: 'ffmpeg', available: true, path: installed.path, version: installed.version, note: FFMPEG_INSTALL_NOTE }
}

/** The host of the update endpoint as the URL parser reads it; '' when none is configured, null when it does not parse. */
export function updateEndpointHost(endpoint: string | null | undefined): string | null {
  const text = endpoint?.trim() ?? ''
  if (text === '')
    return ''
  try {
    return new URL(text).host || null
  }
  catch {
    return null
  }
}

const AUTO_CHECK_NOTE = '是否在启动时检查由上方“启动时自动检查更新（引擎与应用）”开关决定。'

export function updateNote(endpoint: string | null | undefined): string {
  const host = updateEndpointHost(endpoint)
  if (host === '')
    return `未配置更新服务：检查应用更新不会发出任何请求。${AUTO_CHECK_NOTE}`
  if (host === null)
    return `更新服务地址无效，检查应用更新会失败。${AUTO_CHECK_NOTE}`
  return `检查应用更新会请求 ${host}；安装包下载后先校验 SHA-256，再静默安装并重启应用。${AUTO_CHECK_NOTE}`
}

/**
 * A detected proxy as shown: a user name and password, which a system setting
 * may carry, never reach the screen.
 */
export function displayProxy(address: string): string {
  let url: URL
  try {
    url = new URL(address)
  }
  catch {
    // Not a URL: still drop anything up to an "@" after the scheme.
    return address.replace(/^([a-z][\w+.-]*:\/\/)?[^/]*@/i, '$1')
  }
  if (url.username === '' && url.password === '')
    return address
  const path = url.pathname === '/' && !address.endsWith('/') ? '' : url.pathname
  return `${url.protocol}//${url.host}${path}`
}
