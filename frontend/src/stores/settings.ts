import { defineStore } from 'pinia'
import { ref } from 'vue'
import * as commands from '../api/commands'
import type { AppError, Settings, ToolStatus } from '../api/types'
import { toAppError } from '../lib/errors'
import { applyTheme as applyThemeToDocument } from '../lib/theme'

const DEFAULT_MESSAGE = '设置操作失败'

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

export const useSettingsStore = defineStore('settings', () => {
  const settings = ref<Settings>({ ...settingsDefaults })
  const loaded = ref(false)
  const loading = ref(false)
  const saving = ref(false)
  const resetting = ref(false)
  const error = ref<AppError | null>(null)
  const ffmpegChecking = ref(false)
  const ffmpegError = ref<AppError | null>(null)

  // Callers that ask while a load runs join it instead of sending another.
  let runningLoad: Promise<void> | null = null

  function applyTheme(theme: string) {
    applyThemeToDocument(theme)
  }

  function accept(record: Settings) {
    settings.value = record
    loaded.value = true
    applyTheme(record.theme)
  }

  function load(force = false): Promise<void> {
    if (runningLoad)
      return runningLoad
    if (loaded.value && !force)
      return Promise.resolve()

    runningLoad = (async () => {
      loading.value = true
      error.value = null
      try {
        accept(await commands.getSettings())
      }
      catch (e) {
        error.value = toAppError(e, DEFAULT_MESSAGE)
      }
      finally {
        loading.value = false
        runningLoad = null
      }
    })()
    return runningLoad
  }

  async function save(record: Settings): Promise<Settings | null> {
    saving.value = true
    error.value = null
    try {
      const stored = await commands.saveSettings(record)
      accept(stored)
      return stored
    }
    catch (e) {
      error.value = toAppError(e, DEFAULT_MESSAGE)
      return null
    }
    finally {
      saving.value = false
    }
  }

  async function reset(): Promise<Settings | null> {
    resetting.value = true
    error.value = null
    try {
      const defaults = await commands.resetSettings()
      accept(defaults)
      return defaults
    }
    catch (e) {
      error.value = toAppError(e, DEFAULT_MESSAGE)
      return null
    }
    finally {
      resetting.value = false
    }
  }

  async function checkFfmpeg(path: string): Promise<ToolStatus | null> {
    ffmpegChecking.value = true
    ffmpegError.value = null
    try {
      return await commands.validateFfmpeg(path)
    }
    catch (e) {
      ffmpegError.value = toAppError(e, DEFAULT_MESSAGE)
      return null
    }
    finally {
      ffmpegChecking.value = false
    }
  }

  return {
    settings,
    loaded,
    loading,
    saving,
    resetting,
    error,
    ffmpegChecking,
    ffmpegError,
    load,
    save,
    reset,
    checkFfmpeg,
    applyTheme,
  }
})
