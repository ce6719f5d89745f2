// The state of one showing of the settings view: the form being edited, its
// banners and the detected system proxy. The view provides it, its cards
// inject it; it is dropped when the view goes away.
import { computed, inject, onBeforeUnmount, provide, ref, watch, type InjectionKey } from 'vue'
import type { Settings, ToolStatus } from '../api/types'
import { openDialog, type DialogOptions } from '../bridge/shell'
import {
  canSave as canSaveWith,
  cookieFieldsFor,
  cookieModeOf,
  formAfterFfmpegInstall,
  installedFfmpegStatus,
  isDirty,
  RESET_CONFIRM_TEXT,
  SAVED_BANNER_MS,
  shortcutFromInput,
  toolRowTexts,
  updateNote,
  type CookieMode,
} from '../lib/settingsForm'
import { proxyModeOptions, settingsDefaults } from '../lib/settingsOptions'
import { APP_VERSION_FALLBACK } from '../lib/shellTexts'
import { useEngineStore } from '../stores/engine'
import { useSettingsStore } from '../stores/settings'
import { useUpdateStore } from '../stores/update'

export function createSettingsForm() {
  const settings = useSettingsStore()
  const engine = useEngineStore()
  const update = useUpdateStore()

  const form = ref<Settings>({ ...settingsDefaults })
  const cookieMode = ref<CookieMode>('none')
  const savedBanner = ref(false)
  const ffmpegCheck = ref<ToolStatus | null>(null)
  const appCheckDone = ref(false)
  const systemProxy = ref<string | null>(null)
  const proxyDetecting = ref(false)

  // Synchronous, so that code awaiting a store action sees the form replaced
  // before it continues (the ffmpeg install puts its edits back afterwards).
  watch(() => settings.settings, (record) => {
    form.value = { ...record }
    cookieMode.value = cookieModeOf(record)
  }, { immediate: true, flush: 'sync' })

  const dirty = computed(() => isDirty(form.value, settings.settings))
  const canSave = computed(() => canSaveWith(dirty.value, settings))
  const proxyDescription = computed(() => proxyModeOptions.find(o => o.id === form.value.proxyMode)?.description ?? '')
  const tools = computed(() => toolRowTexts(engine))
  const versionText = computed(() => update.info?.version ?? APP_VERSION_FALLBACK)
  const note = computed(() => updateNote(update.info?.endpoint))
  const ffmpegPathBlank = computed(() => (form.value.ffmpegPath ?? '').trim() === '')

  let bannerTimer: ReturnType<typeof setTimeout> | null = null

  function hideBanner() {
    if (bannerTimer !== null)
      clearTimeout(bannerTimer)
    bannerTimer = null
    savedBanner.value = false
  }

  function showBanner() {
    hideBanner()
    savedBanner.value = true
    bannerTimer = setTimeout(() => {
      bannerTimer = null
      savedBanner.value = false
    }, SAVED_BANNER_MS)
  }

  onBeforeUnmount(hideBanner)

  // Only the latest detection counts when the mode is switched back and forth.
  let detection = 0
  async function detectProxy() {
    const mine = ++detection
    proxyDetecting.value = true
    const found = await settings.detectSystemProxy()
    if (mine !== detection)
      return
    systemProxy.value = found
    proxyDetecting.value = false
  }

  watch(() => form.value.proxyMode, (mode, before) => {
    if (mode === 'system' && before !== 'system')
      void detectProxy()
  })

  function start() {
    void settings.load()
    void detectProxy()
    if (!engine.report && !engine.loading)
      void engine.refresh()
    void update.loadInfo()
  }

  async function save() {
    if (!canSave.value)
      return
    hideBanner()
    ffmpegCheck.value = null
    if (await settings.save({ ...form.value })) {
      showBanner()
      void engine.refresh()
    }
  }

  async function reset() {
    if (!window.confirm(RESET_CONFIRM_TEXT))
      return
    hideBanner()
    ffmpegCheck.value = null
    if (await settings.reset()) {
      showBanner()
      void engine.refresh()
    }
  }

  function chooseCookieMode(mode: CookieMode) {
    cookieMode.value = mode
    Object.assign(form.value, cookieFieldsFor(mode, form.value))
  }

  function typeShortcut(input: HTMLInputElement) {
    form.value.newDownloadShortcut = shortcutFromInput(input.value)
    // The field shows the trimmed text at once, also when the value did not change.
    input.value = form.value.newDownloadShortcut ?? ''
  }

  function typeFfmpegPath() {
    ffmpegCheck.value = null
  }

  async function choose(options: DialogOptions): Promise<string | null> {
    try {
      return await openDialog(options)
    }
    catch {
      return null
    }
  }

  async function chooseDownloadDir() {
    const path = await choose({
      directory: true,
      multiple: false,
      title: '选择默认下载目录',
      defaultPath: form.value.downloadDir.trim() || undefined,
    })
    if (path)
      form.value.downloadDir = path
  }

  async function chooseFfmpeg() {
    const path = await choose({
      directory: false,
      multiple: false,
      title: '选择 ffmpeg',
      defaultPath: form.value.ffmpegPath?.trim() || undefined,
    })
    if (path) {
      form.value.ffmpegPath = path
      await checkFfmpeg()
    }
  }

  async function chooseCookiesFile() {
    const path = await choose({
      directory: false,
      multiple: false,
      title: '选择 Cookie 文件',
      filters: [{ name: 'Cookie 文件', extensions: ['txt', 'csv', 'json'] }],
    })
    if (path)
      form.value.cookiesFile = path
  }

  async function checkFfmpeg() {
    if (settings.ffmpegChecking)
      return
    ffmpegCheck.value = null
    const path = (form.value.ffmpegPath ?? '').trim()
    if (path !== '')
      ffmpegCheck.value = await settings.checkFfmpeg(path)
  }

  async function installFfmpeg() {
    if (engine.installingFfmpeg)
      return
    const before = { ...form.value }
    const installed = await engine.installFfmpeg()
    if (!installed)
      return
    await settings.load(true)
    form.value = formAfterFfmpegInstall(before, installed)
    cookieMode.value = cookieModeOf(form.value)
    ffmpegCheck.value = installedFfmpegStatus(installed)
  }

  function installDeno() {
    if (!engine.installingDeno)
      void engine.installDeno()
  }

  function upgradeEngine() {
    const latest = engine.updateInfo?.latest
    if (latest && !engine.upgrading)
      void engine.upgrade(latest)
  }

  async function checkAppUpdate() {
    if (update.checking)
      return
    appCheckDone.value = false
    try {
      await update.check(true)
    }
    catch {
      // The update store keeps the error and the view shows it.
    }
    appCheckDone.value = true
  }

  return {
    settings,
    engine,
    update,
    form,
    cookieMode,
    savedBanner,
    ffmpegCheck,
    appCheckDone,
    systemProxy,
    proxyDetecting,
    dirty,
    canSave,
    proxyDescription,
    tools,
    versionText,
    note,
    ffmpegPathBlank,
    start,
    save,
    reset,
    chooseCookieMode,
    typeShortcut,
    typeFfmpegPath,
    chooseDownloadDir,
    chooseFfmpeg,
    chooseCookiesFile,
    checkFfmpeg,
    installFfmpeg,
    installDeno,
    upgradeEngine,
    checkAppUpdate,
  }
}

export type SettingsForm = ReturnType<typeof createSettingsForm>

const formKey: InjectionKey<SettingsForm> = Symbol('settings-form')

export function provideSettingsForm(): SettingsForm {
  const form = createSettingsForm()
  provide(formKey, form)
  return form
}

export function useSettingsForm(): SettingsForm {
  const form = inject(formKey)
  if (!form)
    throw new Error('the settings cards need the view that provides their form')
  return form
}
