// The page's settings defaults and the choices that the settings form and the
// new-download view offer.
import type { Settings } from '../api/types'

/** Shown until the first load answers; the page does not know the default folder. */
export const settingsDefaults: Readonly<Settings> = Object.freeze({
  downloadDir: '',
  defaultPreset: 'best',
  concurrency: 2,
  outputTemplate: '%(title)s [%(id)s].%(ext)s',
  ffmpegPath: null,
  theme: 'dark',
  proxyMode: 'system',
  proxy: null,
  cookiesFromBrowser: null,
  cookiesFile: null,
  rateLimit: null,
  concurrentFragments: 1,
  impersonate: null,
  notifyOnFinish: true,
  engineChannel: 'stable',
  autoCheckUpdate: true,
  newDownloadShortcut: null,
})

export interface ChoiceOption<T extends string = string> {
  id: T
  label: string
  description?: string
}

export const presetOptions: readonly ChoiceOption[] = [
  { id: 'best', label: '最佳画质', description: '优先视频+音频合并' },
  { id: 'mp4-1080', label: 'MP4 1080p', description: '兼容性优先' },
  { id: 'mp4-720', label: 'MP4 720p', description: '体积更小' },
  { id: 'audio', label: '仅音频', description: '原始 m4a，不转码' },
]

export const themeOptions: readonly ChoiceOption<Settings['theme']>[] = [
  { id: 'system', label: '跟随系统' },
  { id: 'light', label: '浅色' },
  { id: 'dark', label: '深色' },
]

export const proxyModeOptions: readonly ChoiceOption<Settings['proxyMode']>[] = [
  { id: 'none', label: '不使用代理', description: '所有请求直连，忽略系统代理与环境变量' },
  { id: 'system', label: '自动（跟随系统）', description: '使用系统「网络代理」设置里的代理' },
  { id: 'manual', label: '手动设置', description: '指定 HTTP / HTTPS / SOCKS 代理地址' },
]

export const concurrencyChoices: readonly number[] = [1, 2, 3, 4, 5]

export const fragmentChoices: readonly number[] = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]

// yt-dlp reads no Safari cookies on Linux ("unsupported platform").
export const cookieBrowsers: readonly string[] = ['chrome', 'edge', 'firefox', 'brave', 'chromium', 'opera']

export const impersonateTargets: readonly string[] = ['chrome', 'edge', 'safari', 'firefox']
