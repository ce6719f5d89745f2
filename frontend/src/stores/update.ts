import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import * as commands from '../api/commands'
import type { AppError, AppVersionInfo, UpdateInfo, UpdateProgress } from '../api/types'
import { listenEvent, type Unlisten } from '../bridge/shell'
import { toAppError } from '../lib/errors'

const DEFAULT_MESSAGE = '更新操作失败'

const zeroProgress = (release: UpdateInfo): UpdateProgress => ({
  version: release.version,
  downloaded: 0,
  total: release.asset.size,
})

export const useUpdateStore = defineStore('update', () => {
  const info = ref<AppVersionInfo | null>(null)
  const release = ref<UpdateInfo | null>(null)
  const visible = ref(false)
  const checking = ref(false)
  const downloading = ref(false)
  const installing = ref(false)
  const progress = ref<UpdateProgress | null>(null)
  const error = ref<AppError | null>(null)

  const busy = computed(() => downloading.value || installing.value)

  const percent = computed(() => {
    const total = progress.value ? progress.value.total : (release.value?.asset.size ?? 0)
    if (!(total > 0))
      return 0
    const downloaded = progress.value?.downloaded ?? 0
    return Math.min(100, Math.max(0, Math.round((downloaded / total) * 100)))
  })

  let unlistenAvailable: Unlisten | null = null
  let unlistenProgress: Unlisten | null = null
  // Bumped by dispose, so a subscription confirmed after it is ended at once.
  let generation = 0

  const fail = (e: unknown) => toAppError(e, DEFAULT_MESSAGE, { emptyDetailAsNull: true })

  function offer(next: UpdateInfo) {
    release.value = next
    visible.value = true
    progress.value = zeroProgress(next)
  }

  function onAvailable(next: UpdateInfo) {
    // Never swap the release that is being downloaded or installed.
    if (busy.value)
      return
    offer(next)
    error.value = null
  }

  function onProgress(next: UpdateProgress) {
    if (!release.value || release.value.version === next.version)
      progress.value = next
  }

  async function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unlisten | null> {
    const started = generation
    try {
      const unlisten = await listenEvent<T>(event, e => handler(e.payload))
      if (started === generation)
        return unlisten
      unlisten()
    }
    catch {
      // Start-up stays silent; a later init subscribes again.
    }
    return null
  }

  async function init(): Promise<void> {
    if (!unlistenAvailable)
      unlistenAvailable = await subscribe<UpdateInfo>('app-update://available', onAvailable)
    if (!unlistenProgress)
      unlistenProgress = await subscribe<UpdateProgress>('app-update://progress', onProgress)
    try {
      const pending = await commands.appUpdatePending()
      // A release offered by the event meanwhile wins.
      if (pending && !release.value)
        offer(pending)
    }
    catch {
      // Nothing to offer.
    }
    await loadInfo()
  }

  function dispose() {
    unlistenAvailable?.()
    unlistenProgress?.()
    unlistenAvailable = null
    unlistenProgress = null
    generation += 1
  }

  async function loadInfo() {
    if (info.value)
      return
    try {
      info.value = await commands.appInfo()
    }
    catch {
      // The shell shows the built-in version instead.
    }
  }

  async function check(force = true): Promise<boolean> {
    if (checking.value)
      return release.value !== null
    checking.value = true
    error.value = null
    try {
      const answer = await commands.appUpdateCheck(force)
      info.value = { version: answer.currentVersion, channel: answer.channel, endpoint: answer.endpoint }
      if (!answer.update) {
        release.value = null
        progress.value = null
        visible.value = false
        return false
      }
      offer(answer.update)
      return true
    }
    catch (e) {
      error.value = fail(e)
      throw e
    }
    finally {
      checking.value = false
    }
  }

  async function install() {
    const offered = release.value
    if (!offered || busy.value)
      return
    downloading.value = true
    error.value = null
    progress.value = zeroProgress(offered)
    try {
      await commands.appUpdateDownload()
      downloading.value = false
      installing.value = true
      // On success the application ends; installing stays set until then.
      await commands.appUpdateInstall()
    }
    catch (e) {
      downloading.value = false
      installing.value = false
      error.value = fail(e)
    }
  }

  function defer() {
    if (release.value?.mandatory)
      return
    visible.value = false
  }

  function show() {
    if (!release.value)
      return
    error.value = null
    visible.value = true
  }

  async function quit() {
    try {
      await commands.appQuit()
    }
    catch {
      // The application is ending; there is nobody to tell.
    }
  }

  return {
    info,
    release,
    visible,
    checking,
    downloading,
    installing,
    progress,
    error,
    busy,
    percent,
    init,
    dispose,
    loadInfo,
    check,
    install,
    defer,
    show,
    quit,
  }
})
