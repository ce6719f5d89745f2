import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { UpdateInfo } from '../../src/api/types'
import AppUpdateDialog from '../../src/components/AppUpdateDialog.vue'
import { useUpdateStore } from '../../src/stores/update'
import { deferred, installFakeBridge, removeBridge, type FakeBridge } from '../support/fakeBridge'
import { makeRelease } from '../support/records'

let wrapper: VueWrapper | null = null
let fake: FakeBridge

beforeEach(() => {
  setActivePinia(createPinia())
  fake = installFakeBridge({ app_update_pending: () => null, app_info: () => null })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeBridge()
})

const q = (selector: string) => document.body.querySelector<HTMLElement>(selector)
const dialog = () => q('[role="dialog"]')
const buttonTexts = () => [...dialog()!.querySelectorAll('button')].map(b => b.textContent!.trim())

async function openWith(release: UpdateInfo) {
  const store = useUpdateStore()
  await store.init()
  wrapper = mount(AppUpdateDialog)
  fake.emit('app-update://available', release)
  await flushPromises()
  return store
}

const nextTask = () => new Promise(resolve => setTimeout(resolve))
// Locked for the user: disabled, or (the primary button, which keeps the focus) marked so.
const everyButtonLocked = () => [...dialog()!.querySelectorAll('button')]
  .every(b => b.disabled || b.getAttribute('aria-disabled') === 'true')
const pressEscape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))

describe('AppUpdateDialog', () => {
  it('shows the release and closes by Escape, backdrop or ×', async () => {
    const store = await openWith(makeRelease({ notes: '  第一行\n第二行  ', publishedAt: '2025-03-07T09:05:00Z' }))
    expect(dialog()!.textContent).toContain('发布于 2025-03-07')
    expect(q('[data-testid="update-notes"]')!.textContent).toBe('第一行\n第二行')
    expect(buttonTexts()).toEqual(['', '稍后', '立即更新'])

    pressEscape()
    await flushPromises()
    expect(dialog()).toBeNull()

    store.show()
    await flushPromises()
    q('[data-testid="update-backdrop"]')!.click()
    await flushPromises()
    expect(dialog()).toBeNull()

    store.show()
    await flushPromises()
    q('[data-testid="update-close"]')!.click()
    await flushPromises()
    expect(dialog()).toBeNull()
  })

  it('keeps the keyboard inside while open and gives the focus back when closed', async () => {
    const before = document.createElement('button')
    document.body.append(before)
    before.focus()
    try {
      const store = await openWith(makeRelease())
      const inside = () => dialog()!.contains(document.activeElement)
      const tab = (shift = false) => document.activeElement!.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true }))
      await nextTask() // the dialog takes the focus once it is on screen
      expect(inside()).toBe(true)

      const buttons = [...dialog()!.querySelectorAll('button')]
      buttons.at(-1)!.focus()
      tab()
      expect(document.activeElement).toBe(buttons[0])
      tab(true)
      expect(document.activeElement).toBe(buttons.at(-1))

      pressEscape()
      await flushPromises()
      expect(dialog()).toBeNull()
      await nextTask() // the focus goes back once the dialog has gone
      expect(document.activeElement).toBe(before)

      // Opened again, it takes the focus again.
      store.show()
      await flushPromises()
      await nextTask()
      expect(inside()).toBe(true)
    }
    finally {
      before.remove()
    }
  })

  it('offers no way around a mandatory release', async () => {
    await openWith(makeRelease({ mandatory: true, publishedAt: null, notes: '   ' }))
    expect(q('[data-testid="update-close"]')).toBeNull()
    expect(buttonTexts()).toEqual(['退出应用', '立即更新'])
    expect(dialog()!.textContent).toContain('强制更新')
    expect(dialog()!.textContent).toContain('本次更新没有提供说明')
    expect(dialog()!.textContent).not.toContain('发布于')

    pressEscape()
    q('[data-testid="update-backdrop"]')!.click()
    await flushPromises()
    expect(dialog()).not.toBeNull()
  })

  it('locks every button during the download and shows the progress', async () => {
    const download = deferred<unknown>()
    fake.handle('app_update_download', () => download.promise)
    const store = await openWith(makeRelease({ asset: { ...makeRelease().asset, size: 2000 } }))

    void store.install()
    fake.emit('app-update://progress', { version: '0.3.0', downloaded: 500, total: 2000 })
    await flushPromises()
    expect(q('[data-testid="update-close"]')).toBeNull()
    expect(everyButtonLocked()).toBe(true)
    expect(q('[data-testid="update-primary"]')!.textContent!.trim()).toBe('下载中 25%')
    expect(dialog()!.textContent).toContain('正在下载并校验安装包 · 25%')

    pressEscape()
    await flushPromises()
    expect(dialog()).not.toBeNull()
  })

  it('keeps the keyboard on its primary button through a download that fails, and ignores presses meanwhile', async () => {
    const download = deferred<unknown>()
    let downloads = 0
    fake.handle('app_update_download', () => {
      downloads += 1
      return download.promise
    })
    const store = useUpdateStore()
    await store.init()
    wrapper = mount(AppUpdateDialog, { attachTo: document.body })
    fake.emit('app-update://available', makeRelease())
    await flushPromises()
    const primary = q('[data-testid="update-primary"]')!
    primary.focus()

    primary.click()
    await flushPromises()
    expect(primary.getAttribute('aria-disabled')).toBe('true')
    expect(document.activeElement).toBe(primary)
    primary.click()
    await flushPromises()
    expect(downloads).toBe(1)

    download.reject({ code: 'update_checksum_mismatch', message: '安装包校验失败', detail: 'f'.repeat(64) })
    await flushPromises()
    expect(q('[data-testid="update-error"]')!.textContent).toContain('安装包校验失败')
    expect(primary.hasAttribute('aria-disabled')).toBe(false)
    expect(document.activeElement).toBe(primary)
    expect(store.busy).toBe(false)
  })

  it('renders release notes as text', async () => {
    await openWith(makeRelease({ notes: '<img src=x onerror="alert(1)">' }))
    expect(q('[data-testid="update-notes"] img')).toBeNull()
    expect(q('[data-testid="update-notes"]')!.textContent).toContain('<img src=x')
  })

  it('shows "正在启动安装程序…" and keeps every button locked while the installer starts', async () => {
    const installer = deferred<unknown>()
    fake.handle('app_update_download', () => ({ version: '0.3.0', path: '/tmp/setup', size: 1000 }))
    fake.handle('app_update_install', () => installer.promise)
    const store = await openWith(makeRelease())

    void store.install()
    await flushPromises()
    expect(q('[data-testid="update-primary"]')!.textContent!.trim()).toBe('正在启动安装程序…')
    expect(everyButtonLocked()).toBe(true)
    expect(q('[data-testid="update-close"]')).toBeNull()
  })
})
