import { defineStore } from 'pinia'
import { ref } from 'vue'
import * as commands from '../api/commands'
import type { EngineUpdateStatus, EngineUpgradeResult, EnvReport, ToolInstallResult } from '../api/types'
import { listenEvent } from '../bridge/shell'
import { errorText, toEngineError, type EngineActionError } from '../lib/errors'

export const useEngineStore = defineStore('engine', () => {
  const report = ref<EnvReport | null>(null)
  const loading = ref(false)
  const error = ref<string | null>(null)
  const updateInfo = ref<EngineUpdateStatus | null>(null)
  const checkingUpdate = ref(false)
  const upgrading = ref(false)
  const upgradeResult = ref<EngineUpgradeResult | null>(null)
  const upgradeError = ref<EngineActionError | null>(null)
  const installingFfmpeg = ref(false)
  const ffmpegInstallResult = ref<ToolInstallResult | null>(null)
  const ffmpegInstallError = ref<EngineActionError | null>(null)
  const installingDeno = ref(false)
  const denoInstallResult = ref<ToolInstallResult | null>(null)
  const denoInstallError = ref<EngineActionError | null>(null)

  async function refresh() {
    loading.value = true
    error.value = null
    try {
      report.value = await commands.checkEnvironment()
    }
    catch (e) {
      error.value = errorText(e)
    }
    finally {
      loading.value = false
    }
  }

  async function checkUpdate() {
    checkingUpdate.value = true
    try {
      updateInfo.value = await commands.checkEngineUpdate()
    }
    catch (e) {
      // A network failure arrives as an answer with its own error field; a
      // rejection means the command never ran, so the channel is unknown.
      updateInfo.value = {
        channel: 'stable',
        current: null,
        latest: null,
        updateAvailable: false,
        publishedAt: null,
        releaseUrl: null,
        checkedAt: Date.now(),
        error: errorText(e),
      }
    }
    finally {
      checkingUpdate.value = false
    }
  }

  async function upgrade(tag: string) {
    upgrading.value = true
    upgradeError.value = null
    upgradeResult.value = null
    try {
      upgradeResult.value = await commands.upgradeEngine(tag)
    }
    catch (e) {
      upgradeError.value = toEngineError(e)
      upgrading.value = false
      return
    }
    try {
      await refresh()
      await checkUpdate()
    }
    finally {
      upgrading.value = false
    }
  }

  async function installFfmpeg(): Promise<ToolInstallResult | null> {
    installingFfmpeg.value = true
    ffmpegInstallError.value = null
    ffmpegInstallResult.value = null
    try {
      const result = await commands.installFfmpeg()
      ffmpegInstallResult.value = result
      await refresh()
      return result
    }
    catch (e) {
      ffmpegInstallError.value = toEngineError(e)
      return null
    }
    finally {
      installingFfmpeg.value = false
    }
  }

  async function installDeno(): Promise<ToolInstallResult | null> {
    installingDeno.value = true
    denoInstallError.value = null
    denoInstallResult.value = null
    try {
      const result = await commands.installDeno()
      denoInstallResult.value = result
      await refresh()
      return result
    }
    catch (e) {
      denoInstallError.value = toEngineError(e)
      return null
    }
    finally {
      installingDeno.value = false
    }
  }

  /** Follows the start-up release check; the returned function ends the subscription. */
  function listenUpdateChecked(): () => void {
    let unlisten: (() => void) | null = null
    let ended = false
    listenEvent<EngineUpdateStatus>('engine:update-checked', (e) => {
      updateInfo.value = e.payload
    }).then(
      (stop) => {
        // Ended before the shell confirmed: end it as soon as it exists.
        if (ended)
          stop()
        else
          unlisten = stop
      },
      () => {},
    )
    return () => {
      ended = true
      unlisten?.()
      unlisten = null
    }
  }

  return {
    report,
    loading,
    error,
    updateInfo,
    checkingUpdate,
    upgrading,
    upgradeResult,
    upgradeError,
    installingFfmpeg,
    ffmpegInstallResult,
    ffmpegInstallError,
    installingDeno,
    denoInstallResult,
    denoInstallError,
    refresh,
    checkUpdate,
    upgrade,
    installFfmpeg,
    installDeno,
    listenUpdateChecked,
  }
})
