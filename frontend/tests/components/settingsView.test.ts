import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Settings } from '../../src/api/types'
import { useSettingsStore } from '../../src/stores/settings'
import SettingsView from '../../src/views/SettingsView.vue'
import { deferred, installFakeBridge, removeBridge, type FakeBridge } from '../support/fakeBridge'
import { makeReport, makeSettings } from '../support/records'

let wrapper: VueWrapper | null = null
let fake: FakeBridge
let stored: Settings

beforeEach(() => {
  setActivePinia(createPinia())
  document.documentElement.className = ''
  stored = makeSettings()
  fake = installFakeBridge({
    get_settings: () => stored,
    save_settings: ({ settings }) => (stored = { ...(settings as Settings) }),
    reset_settings: () => (stored = makeSettings()),
    detect_system_proxy: () => 'http://127.0.0.1:3128',
    check_environment: () => makeReport(),
    app_info: () => ({ version: '0.2.1', channel: 'stable', endpoint: '' }),
  })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeBridge()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

async function mountView() {
  wrapper = mount(SettingsView, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

const byId = (id: string) => wrapper!.find(`#${id}`)
const byTestId = (id: string) => wrapper!.find(`[data-testid="${id}"]`)
const saveButton = () => byTestId('settings-save').element as HTMLButtonElement
const notImplemented = (cmd: string) => () => {
  throw { code: 'not_implemented', message: '此功能尚未完成', detail: cmd }
}

describe('settings view form', () => {
  it('after a load sends no get_settings, always one detect_system_proxy, and a value changed back is clean', async () => {
    await useSettingsStore().load()
    fake.invocations.length = 0
    await mountView()
    expect(fake.invoked('get_settings')).toHaveLength(0)
    expect(fake.invoked('detect_system_proxy')).toHaveLength(1)
    expect(saveButton().disabled).toBe(true)

    await byId('settings-concurrency').setValue('4')
    expect(saveButton().disabled).toBe(false)
    await byId('settings-concurrency').setValue('2')
    expect(saveButton().disabled).toBe(true)

    // A cleared field holds "" where the record has null: that is a change.
    await byId('settings-rate-limit').setValue('5M')
    await byId('settings-rate-limit').setValue('')
    expect(saveButton().disabled).toBe(false)
  })

  it('saves the whole form, shows "设置已保存" for 2,600 ms after the last save, and refreshes the tools', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    await mountView()
    await byId('settings-concurrency').setValue('4')
    await byId('settings-theme').setValue('light')
    await byTestId('settings-save').trigger('click')
    await flushPromises()

    expect(fake.invoked('save_settings')).toEqual([{ settings: { ...makeSettings(), concurrency: 4, theme: 'light' } }])
    expect(byTestId('settings-saved').text()).toBe('设置已保存')
    expect(document.documentElement.classList.contains('light')).toBe(true)
    expect(fake.calls.at(-1)).toBe('invoke:check_environment')
    expect(saveButton().disabled).toBe(true)

    vi.advanceTimersByTime(2000)
    await byId('settings-concurrency').setValue('5')
    await byTestId('settings-save').trigger('click')
    await flushPromises()
    vi.advanceTimersByTime(2000)
    await flushPromises()
    expect(byTestId('settings-saved').exists()).toBe(true)
    vi.advanceTimersByTime(600)
    await flushPromises()
    expect(byTestId('settings-saved').exists()).toBe(false)
  })

  it('keeps the edits and shows the message of a refused save', async () => {
    fake.handle('save_settings', () => {
      throw { code: 'invalid_output_template', message: '输出模板必须包含 %(ext)s，否则无法确定文件扩展名', detail: null }
    })
    await mountView()
    await byId('settings-output-template').setValue('%(title)s')
    await byTestId('settings-save').trigger('click')
    await flushPromises()
    expect(byTestId('settings-error').text()).toBe('输出模板必须包含 %(ext)s，否则无法确定文件扩展名')
    expect((byId('settings-output-template').element as HTMLInputElement).value).toBe('%(title)s')
    expect(byTestId('settings-saved').exists()).toBe(false)
  })

  it('loses an unsaved edit when the store reloads', async () => {
    await mountView()
    await byId('settings-concurrency').setValue('4')
    stored = makeSettings({ concurrency: 3 })
    await useSettingsStore().load(true)
    await flushPromises()
    expect((byId('settings-concurrency').element as HTMLSelectElement).value).toBe('3')
    expect(saveButton().disabled).toBe(true)
  })

  it('resets only after the confirmation', async () => {
    stored = makeSettings({ concurrency: 5, theme: 'light' })
    await mountView()
    const confirm = vi.fn(() => false)
    vi.stubGlobal('confirm', confirm)
    await byTestId('settings-reset').trigger('click')
    await flushPromises()
    expect(confirm).toHaveBeenCalledWith('确定恢复默认设置吗？下载目录、并发数、代理和主题都会重置。')
    expect(fake.invoked('reset_settings')).toHaveLength(0)

    confirm.mockReturnValue(true)
    await byTestId('settings-reset').trigger('click')
    await flushPromises()
    expect(fake.invoked('reset_settings')).toHaveLength(1)
    expect((byId('settings-concurrency').element as HTMLSelectElement).value).toBe('2')
    expect(byTestId('settings-saved').exists()).toBe(true)
  })

  it('switches the cookie source: browser preselects chrome, none clears both', async () => {
    stored = makeSettings({ cookiesFile: '/home/user/cookies.txt' })
    await mountView()
    expect((byId('settings-cookie-mode').element as HTMLSelectElement).value).toBe('file')
    expect((byTestId('settings-cookie-file').element as HTMLInputElement).value).toBe('/home/user/cookies.txt')

    await byId('settings-cookie-mode').setValue('browser')
    expect((byTestId('settings-cookie-browser').element as HTMLSelectElement).value).toBe('chrome')
    expect(byTestId('settings-cookie-browser').findAll('option').map(o => o.text())).not.toContain('safari')
    await byId('settings-cookie-mode').setValue('none')
    await byTestId('settings-save').trigger('click')
    await flushPromises()
    expect(fake.invoked('save_settings')[0]!.settings).toMatchObject({ cookiesFromBrowser: null, cookiesFile: null })
  })

  it('offers txt, csv and json cookie files and keeps the chosen one', async () => {
    stored = makeSettings({ cookiesFile: '' })
    fake.handle('plugin:dialog|open', () => '/home/user/cookies.json')
    await mountView()
    await byTestId('settings-cookie-file-choose').trigger('click')
    await flushPromises()
    expect(fake.invoked('plugin:dialog|open')[0]).toMatchObject({
      options: { directory: false, multiple: false, filters: [{ name: 'Cookie 文件', extensions: ['txt', 'csv', 'json'] }] },
    })
    expect((byTestId('settings-cookie-file').element as HTMLInputElement).value).toBe('/home/user/cookies.json')
  })

  it('trims the shortcut as it is typed', async () => {
    await mountView()
    const input = byId('settings-shortcut')
    await input.setValue('  Super+Alt+D ')
    expect((input.element as HTMLInputElement).value).toBe('Super+Alt+D')
    await input.setValue('   ')
    expect((input.element as HTMLInputElement).value).toBe('')
    expect(saveButton().disabled).toBe(true)
  })
})

describe('settings view tools', () => {
  it('checks a chosen ffmpeg without an exe filter, and typing clears the result', async () => {
    fake.handle('plugin:dialog|open', () => '/opt/ffmpeg/bin/ffmpeg')
    fake.handle('validate_ffmpeg', ({ path }) => ({
      name: 'ffmpeg', available: true, path, version: 'ffmpeg version 5.1.6-0+deb12u1 Copyright', note: null,
    }))
    await mountView()
    const chooseButton = byId('settings-ffmpeg-path').element.parentElement!.querySelectorAll('button')[0]!
    chooseButton.click()
    await flushPromises()
    expect(fake.invoked('plugin:dialog|open')).toEqual([{ options: { directory: false, multiple: false, title: '选择 ffmpeg' } }])
    expect(fake.invoked('validate_ffmpeg')).toEqual([{ path: '/opt/ffmpeg/bin/ffmpeg' }])
    expect(byTestId('ffmpeg-check-result').text()).toContain('ffmpeg 可用 · 5.1.6-0+deb12u1')

    await byId('settings-ffmpeg-path').setValue('/nope')
    expect(byTestId('ffmpeg-check-result').exists()).toBe(false)
    fake.handle('validate_ffmpeg', () => { throw { code: 'invalid_ffmpeg_path', message: 'ffmpeg 不可用', detail: null } })
    await byTestId('ffmpeg-check').trigger('click')
    await flushPromises()
    expect(byTestId('ffmpeg-check-error').text()).toBe('ffmpeg 不可用')
  })

  it('after an ffmpeg install shows the installed path and keeps the other unsaved edits', async () => {
    fake.handle('install_ffmpeg', () => {
      stored = { ...stored, ffmpegPath: '/data/tools/ffmpeg' }
      return { path: '/data/tools/ffmpeg', version: 'ffmpeg version 7.1 Copyright' }
    })
    await mountView()
    await byId('settings-concurrency').setValue('4')
    await byId('settings-cookie-mode').setValue('file')
    await byTestId('ffmpeg-install').trigger('click')
    await flushPromises()

    expect((byId('settings-ffmpeg-path').element as HTMLInputElement).value).toBe('/data/tools/ffmpeg')
    expect((byId('settings-concurrency').element as HTMLSelectElement).value).toBe('4')
    expect((byId('settings-cookie-mode').element as HTMLSelectElement).value).toBe('file')
    expect(byTestId('ffmpeg-install-result').text()).toContain('已安装 ffmpeg 7.1')
    expect(byTestId('ffmpeg-check-result').text()).toContain('/data/tools/ffmpeg')

    await byId('settings-concurrency').setValue('2')
    await byId('settings-cookie-mode').setValue('none')
    expect(saveButton().disabled).toBe(true)
  })

  it.each([
    ['install_ffmpeg', 'ffmpeg-install', 'ffmpeg-install-error'],
    ['install_deno', 'deno-install', 'deno-install-error'],
  ])('shows the error of %s and unlocks its button', async (cmd, button, box) => {
    fake.handle(cmd, notImplemented(cmd))
    await mountView()
    await byTestId(button).trigger('click')
    await flushPromises()
    expect(byTestId(box).text()).toContain('此功能尚未完成')
    expect(byTestId(box).text()).toContain(cmd)
    expect((byTestId(button).element as HTMLButtonElement).disabled).toBe(false)
  })

  it('立即检查更新 keeps the keyboard while the answer is awaited, and a second press asks nothing more', async () => {
    const answer = deferred<unknown>()
    fake.handle('check_engine_update', () => answer.promise)
    await mountView()
    const button = byTestId('engine-check').element as HTMLButtonElement
    button.focus()
    button.click()
    await flushPromises()
    // Disabled, it would drop the focus to the page for as long as the check runs.
    expect(button.disabled).toBe(false)
    expect(button.getAttribute('aria-disabled')).toBe('true')
    expect(button.textContent).toContain('检查中…')
    expect(document.activeElement).toBe(button)
    button.click()
    await flushPromises()
    expect(fake.invoked('check_engine_update')).toHaveLength(1)
    answer.resolve({ channel: 'stable', current: '2023.03.04', latest: '2023.03.04', updateAvailable: false, publishedAt: null, releaseUrl: null, checkedAt: 1, error: null })
    await flushPromises()
    expect(button.getAttribute('aria-disabled')).toBe('false')
    expect(document.activeElement).toBe(button)
    expect(byTestId('engine-update-info').text()).toContain('已是最新版本。')
  })

  it('upgrades to the latest release and shows a refused upgrade', async () => {
    fake.handle('check_engine_update', () => ({
      channel: 'stable', current: '2023.03.04', latest: '2025.02.19', updateAvailable: true,
      publishedAt: null, releaseUrl: null, checkedAt: 1, error: null,
    }))
    fake.handle('upgrade_engine', notImplemented('upgrade_engine'))
    await mountView()
    await byTestId('engine-check').trigger('click')
    await flushPromises()
    expect(byTestId('engine-update-info').text()).toContain('发现新版本 2025.02.19。')
    await byTestId('engine-upgrade').trigger('click')
    await flushPromises()
    expect(fake.invoked('upgrade_engine')).toEqual([{ tag: '2025.02.19' }])
    expect(byTestId('engine-upgrade-error').text()).toContain('此功能尚未完成')
  })
})

describe('settings view network and update texts', () => {
  it('detects the system proxy again when the mode becomes "system", without saving', async () => {
    stored = makeSettings({ proxyMode: 'none' })
    const answer = deferred<unknown>()
    fake.handle('detect_system_proxy', () => answer.promise)
    await mountView()
    await byId('settings-proxy-mode').setValue('system')
    expect(byTestId('system-proxy').text()).toBe('正在检测系统代理…')
    answer.resolve('http://alice:s3cret@proxy.example.test:8080')
    await flushPromises()
    expect(byTestId('system-proxy').text()).toBe('检测到系统代理：http://proxy.example.test:8080')
    expect(fake.invoked('detect_system_proxy')).toHaveLength(2)
    expect(fake.invoked('save_settings')).toHaveLength(0)

    fake.handle('detect_system_proxy', () => { throw 'no' })
    await byId('settings-proxy-mode').setValue('manual')
    expect(byId('settings-proxy').exists()).toBe(true)
    await byId('settings-proxy-mode').setValue('system')
    await flushPromises()
    expect(byTestId('system-proxy').text()).toContain('未检测到系统代理，将直连')
  })

  it.each([
    ['', '未配置更新服务'],
    ['https://updates.example.test/vexa', '检查应用更新会请求 updates.example.test；'],
  ])('the update note for the endpoint %o', async (endpoint, text) => {
    fake.handle('app_info', () => ({ version: '0.2.1', channel: 'stable', endpoint }))
    await mountView()
    expect(byTestId('update-note').text()).toContain(text)
  })

  it('says "已是最新版本。" after an app check that found nothing, and shows a failed one', async () => {
    fake.handle('app_update_check', () => ({ currentVersion: '0.2.1', channel: 'stable', endpoint: '', update: null }))
    await mountView()
    await byTestId('app-check').trigger('click')
    await flushPromises()
    expect(byTestId('app-up-to-date').exists()).toBe(true)

    fake.handle('app_update_check', () => { throw { code: 'update_not_configured', message: '未配置更新服务', detail: '' } })
    await byTestId('app-check').trigger('click')
    await flushPromises()
    expect(byTestId('app-up-to-date').exists()).toBe(false)
    expect(byTestId('app-update-error').text()).toContain('未配置更新服务')
  })

  it('uses Linux words only', async () => {
    await mountView()
    const text = wrapper!.text() + wrapper!.findAll('input').map(i => i.attributes('placeholder') ?? '').join(' ')
    expect(text).not.toMatch(/Windows|Win |\.exe|D:\\/)
    expect(text).toContain('Ctrl / Alt / Shift / Super')
    expect(text).toContain('/usr/bin/ffmpeg')
  })
})
