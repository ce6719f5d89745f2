import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import * as commands from '../api/commands'
import type { AppError, AppVersionInfo, UpdateInfo, UpdateProgress } from '../api/types'
import { subscribe, type Subscription } from '../bridge/shell'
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

  let available: Subscription | null = null
  let progressing: Subscription | null = null
  // A second init while one runs joins it instead of subscribing again.
  let starting: Promise<void> | null = null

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

  // A refused subscription is forgotten, so a later init asks again;
  // start-up stays silent about it.
  async function start(): Promise<void> {
    const availableNow = available ??= subscribe<UpdateInfo>('app-update://available', onAvailable)
    if (!(await availableNow.ready) && available === availableNow)
      available = null
    const progressNow = progressing ??= subscribe<UpdateProgress>('app-update://progress', onProgress)
    if (!(await progressNow.ready) && progressing === progressNow)
      progressing = null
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

  function init(): Promise<void> {
    if (!starting) {
      const run: Promise<void> = start().finally(() => {
        if (starting === run)
          starting = null
      })
      starting = run
    }
    return starting
  }

  function dispose() {
    available?.end()
    progressing?.end()
    available = null
    progressing = null
    starting = null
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
