import { defineStore } from 'pinia'
import { ref } from 'vue'
import * as commands from '../api/commands'
import type { EngineUpdateStatus, EngineUpgradeResult, EnvReport, ToolInstallResult } from '../api/types'
import { subscribe, type Subscription } from '../bridge/shell'
import { useAction } from '../composables/useAction'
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

  const runUpgrade = useAction(upgradeError, toEngineError)
  const runFfmpegInstall = useAction(ffmpegInstallError, toEngineError)
  const runDenoInstall = useAction(denoInstallError, toEngineError)

  // Refreshes may overlap (the page's start-up, an install, the settings
  // view): loading lasts until the last one ends, and the latest one wins.
  let refreshesRunning = 0
  let latestRefresh = 0

  async function refresh() {
    const mine = ++latestRefresh
    refreshesRunning += 1
    loading.value = true
    error.value = null
    try {
      const answer = await commands.checkEnvironment()
      if (mine === latestRefresh)
        report.value = answer
    }
    catch (e) {
      if (mine === latestRefresh)
        error.value = errorText(e)
    }
    finally {
      refreshesRunning -= 1
      loading.value = refreshesRunning > 0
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
    upgradeResult.value = null
    // The tool rows and the release status follow the new engine before the
    // button is usable again.
    const result = await runUpgrade(() => commands.upgradeEngine(tag))
    if (result) {
      upgradeResult.value = result
      await refresh()
      await checkUpdate()
    }
    upgrading.value = false
  }

  async function installFfmpeg(): Promise<ToolInstallResult | null> {
    ffmpegInstallResult.value = null
    return runFfmpegInstall(async () => {
      const result = await commands.installFfmpeg()
      ffmpegInstallResult.value = result
      await refresh()
      return result
    }, installingFfmpeg)
  }

  async function installDeno(): Promise<ToolInstallResult | null> {
    denoInstallResult.value = null
    return runDenoInstall(async () => {
      const result = await commands.installDeno()
      denoInstallResult.value = result
      await refresh()
      return result
    }, installingDeno)
  }

  /**
   * Follows the start-up release check until the subscription is ended. A
   * check that ended before the page listened is asked for once it listens.
   */
  function listenUpdateChecked(): Subscription {
    let heard = false
    const subscription = subscribe<EngineUpdateStatus>('engine:update-checked', (status) => {
      heard = true
      updateInfo.value = status
    })
    void subscription.ready.then(async (listening) => {
      if (!listening)
        return
      try {
        const status = await commands.lastEngineCheck()
        // The event, or a check the user asked for, meanwhile wins.
        if (status && !heard && !updateInfo.value)
          updateInfo.value = status
      }
      catch {
        // Nothing to show until the event or a check.
      }
    })
    return subscription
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
