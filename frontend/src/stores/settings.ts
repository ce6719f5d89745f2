import { defineStore } from 'pinia'
import { ref } from 'vue'
import * as commands from '../api/commands'
import type { AppError, Settings, ToolStatus } from '../api/types'
import { useAction } from '../composables/useAction'
import { toAppError } from '../lib/errors'
import { settingsDefaults } from '../lib/settingsOptions'
import { applyTheme as applyThemeToDocument } from '../lib/theme'

const DEFAULT_MESSAGE = '设置操作失败'

export const useSettingsStore = defineStore('settings', () => {
  const settings = ref<Settings>({ ...settingsDefaults })
  const loaded = ref(false)
  const loading = ref(false)
  const saving = ref(false)
  const resetting = ref(false)
  const error = ref<AppError | null>(null)
  const ffmpegChecking = ref(false)
  const ffmpegError = ref<AppError | null>(null)

  const fail = (e: unknown) => toAppError(e, DEFAULT_MESSAGE)
  const run = useAction(error, fail)
  const runFfmpegCheck = useAction(ffmpegError, fail)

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

    runningLoad = run(async () => accept(await commands.getSettings()), loading)
      .then(() => {
        runningLoad = null
      })
    return runningLoad
  }

  const save = (record: Settings): Promise<Settings | null> => run(async () => {
    const stored = await commands.saveSettings(record)
    accept(stored)
    return stored
  }, saving)

  const reset = (): Promise<Settings | null> => run(async () => {
    const defaults = await commands.resetSettings()
    accept(defaults)
    return defaults
  }, resetting)

  const checkFfmpeg = (path: string): Promise<ToolStatus | null> =>
    runFfmpegCheck(() => commands.validateFfmpeg(path), ffmpegChecking)

  /** The system's proxy address; null when there is none or it cannot be read. */
  async function detectSystemProxy(): Promise<string | null> {
    try {
      const found = await commands.detectSystemProxy()
      return typeof found === 'string' && found.trim() !== '' ? found : null
    }
    catch {
      return null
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
    detectSystemProxy,
    applyTheme,
  }
})
