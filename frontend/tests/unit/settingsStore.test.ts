import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { settingsDefaults } from '../../src/lib/settingsOptions'
import { useSettingsStore } from '../../src/stores/settings'
import { deferred, installFakeBridge, removeBridge } from '../support/fakeBridge'
import { makeSettings } from '../support/records'

beforeEach(() => {
  setActivePinia(createPinia())
  document.documentElement.className = ''
})
afterEach(removeBridge)

describe('settings defaults', () => {
  it('are the values the page shows before the first load', () => {
    expect(settingsDefaults).toEqual({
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
  })
})

describe('settings store load', () => {
  it('shares one get_settings between callers while it runs', async () => {
    const answer = deferred<unknown>()
    const fake = installFakeBridge({ get_settings: () => answer.promise })
    const store = useSettingsStore()

    const first = store.load()
    const second = store.load()
    const forced = store.load(true)
    expect(store.loading).toBe(true)

    answer.resolve(makeSettings({ concurrency: 4 }))
    await Promise.all([first, second, forced])
    expect(fake.invoked('get_settings')).toHaveLength(1)
    expect(store.settings.concurrency).toBe(4)
    expect(store.loaded).toBe(true)
    expect(store.loading).toBe(false)
  })

  it('sends nothing once loaded unless forced', async () => {
    const fake = installFakeBridge({ get_settings: () => makeSettings() })
    const store = useSettingsStore()
    await store.load()
    await store.load()
    expect(fake.invoked('get_settings')).toHaveLength(1)
    await store.load(true)
    expect(fake.invoked('get_settings')).toHaveLength(2)
  })

  it('keeps the defaults after a failed load and tries again next time', async () => {
    const fake = installFakeBridge({ get_settings: () => { throw { code: 'db_error', message: '本地数据库操作失败', detail: 'locked' } } })
    const store = useSettingsStore()
    await expect(store.load()).resolves.toBeUndefined()
    expect(store.error).toEqual({ code: 'db_error', message: '本地数据库操作失败', detail: 'locked' })
    expect(store.settings).toEqual(settingsDefaults)
    expect(store.loaded).toBe(false)

    fake.handle('get_settings', () => makeSettings())
    await store.load()
    expect(fake.invoked('get_settings')).toHaveLength(2)
    expect(store.error).toBeNull()
  })

  it('applies the theme of the loaded record', async () => {
    installFakeBridge({ get_settings: () => makeSettings({ theme: 'light' }) })
    await useSettingsStore().load()
    expect(document.documentElement.classList.contains('light')).toBe(true)
  })
})

describe('settings store save, reset and ffmpeg check', () => {
  it('takes the record the back end stored, not the one it sent', async () => {
    const stored = makeSettings({ proxy: null, rateLimit: null })
    installFakeBridge({ save_settings: () => stored })
    const store = useSettingsStore()
    const result = await store.save(makeSettings({ proxy: '  ', rateLimit: '' }))
    expect(result).toEqual(stored)
    expect(store.settings).toEqual(stored)
    expect(store.loaded).toBe(true)
    expect(store.saving).toBe(false)
  })

  it.each([
    ['save', 'save_settings'],
    ['reset', 'reset_settings'],
  ] as const)('%s replaces the settings with the answer and applies its theme', async (action, cmd) => {
    const answer = makeSettings({ theme: 'light', concurrency: 5 })
    installFakeBridge({ [cmd]: () => answer })
    const store = useSettingsStore()
    store.settings = makeSettings({ theme: 'dark', concurrency: 1 })
    expect(await store[action](makeSettings())).toEqual(answer)
    expect(store.settings).toEqual(answer)
    expect(document.documentElement.classList.contains('light')).toBe(true)
  })

  it('keeps the settings and reports the error of a refused save', async () => {
    installFakeBridge({
      save_settings: () => { throw { code: 'invalid_output_template', message: '输出模板不能为空', detail: null } },
    })
    const store = useSettingsStore()
    expect(await store.save(makeSettings({ outputTemplate: '' }))).toBeNull()
    expect(store.settings).toEqual(settingsDefaults)
    expect(store.error?.code).toBe('invalid_output_template')
  })

  it('uses the default message for a rejection without one', async () => {
    installFakeBridge({ reset_settings: () => { throw {} } })
    const store = useSettingsStore()
    expect(await store.reset()).toBeNull()
    expect(store.error).toEqual({ code: 'unknown', message: '设置操作失败', detail: null })
    expect(store.resetting).toBe(false)
  })

  it('checks an ffmpeg path without touching the settings', async () => {
    const status = { name: 'ffmpeg', available: true, path: '/opt/ffmpeg', version: 'ffmpeg version 7', note: null }
    const fake = installFakeBridge({ validate_ffmpeg: () => status })
    const store = useSettingsStore()
    expect(await store.checkFfmpeg('/opt/ffmpeg')).toEqual(status)
    expect(fake.invoked('validate_ffmpeg')).toEqual([{ path: '/opt/ffmpeg' }])
    expect(store.settings.ffmpegPath).toBeNull()

    fake.handle('validate_ffmpeg', () => { throw { code: 'invalid_ffmpeg_path', message: 'ffmpeg 不可用', detail: null } })
    expect(await store.checkFfmpeg('/nope')).toBeNull()
    expect(store.ffmpegError?.code).toBe('invalid_ffmpeg_path')
    expect(store.ffmpegChecking).toBe(false)
  })
})
