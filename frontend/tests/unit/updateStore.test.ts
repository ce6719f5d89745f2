import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { useUpdateStore } from '../../src/stores/update'
import { deferred, installFakeBridge, removeBridge } from '../support/fakeBridge'
import { makeRelease } from '../support/records'

beforeEach(() => setActivePinia(createPinia()))
afterEach(removeBridge)

const info = { version: '0.2.1', channel: 'stable', endpoint: 'https://updates.example.test' }

function bridgeWithUpdates(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeBridge({ app_update_pending: () => null, app_info: () => info, ...extra })
}

describe('update store start', () => {
  it('chains subscriptions, the pending release and the version info', async () => {
    const fake = bridgeWithUpdates({ app_update_pending: () => makeRelease() })
    const store = useUpdateStore()
    await store.init()
    expect(fake.calls).toEqual([
      'listen:app-update://available',
      'listen:app-update://progress',
      'invoke:app_update_pending',
      'invoke:app_info',
    ])
    expect(store.release?.version).toBe('0.3.0')
    expect(store.visible).toBe(true)
    expect(store.progress).toEqual({ version: '0.3.0', downloaded: 0, total: 1000 })
    expect(store.info).toEqual(info)
  })

  it('runs every step although the ones before failed, and stays silent', async () => {
    const fake = installFakeBridge()
    fake.refuseListen.add('app-update://available').add('app-update://progress')
    const store = useUpdateStore()
    await expect(store.init()).resolves.toBeUndefined()
    expect(fake.calls).toEqual([
      'listen:app-update://available',
      'listen:app-update://progress',
      'invoke:app_update_pending',
      'invoke:app_info',
    ])
    expect(store.error).toBeNull()
    expect(store.info).toBeNull()
  })

  it('subscribes once when init runs twice at once', async () => {
    const fake = bridgeWithUpdates()
    const store = useUpdateStore()
    await Promise.all([store.init(), store.init()])
    await store.init()
    expect(fake.calls.filter(c => c.startsWith('listen:'))).toEqual(['listen:app-update://available', 'listen:app-update://progress'])
    expect(fake.listenerCount('app-update://available')).toBe(1)
  })

  it('subscribes again after a refused subscription', async () => {
    const fake = bridgeWithUpdates()
    fake.refuseListen.add('app-update://progress')
    const store = useUpdateStore()
    await store.init()
    fake.refuseListen.clear()
    await store.init()
    expect(fake.listenerCount('app-update://available')).toBe(1)
    expect(fake.listenerCount('app-update://progress')).toBe(1)
  })

  it('keeps a release offered by the event over the pending answer', async () => {
    const pending = deferred<unknown>()
    const fake = bridgeWithUpdates({ app_update_pending: () => pending.promise })
    const store = useUpdateStore()
    const starting = store.init()
    await flushPromises()
    fake.emit('app-update://available', makeRelease({ version: '0.4.0' }))
    pending.resolve(makeRelease({ version: '0.3.0' }))
    await starting
    expect(store.release?.version).toBe('0.4.0')
  })
})

describe('update store events', () => {
  it('ignores offers while a download runs', async () => {
    const download = deferred<unknown>()
    const fake = bridgeWithUpdates({ app_update_download: () => download.promise })
    const store = useUpdateStore()
    await store.init()
    fake.emit('app-update://available', makeRelease({ version: '0.3.0' }))
    void store.install()
    expect(store.busy).toBe(true)

    fake.emit('app-update://available', makeRelease({ version: '0.9.0' }))
    expect(store.release?.version).toBe('0.3.0')
  })

  it('takes progress only for the release on offer', async () => {
    const fake = bridgeWithUpdates()
    const store = useUpdateStore()
    await store.init()
    fake.emit('app-update://available', makeRelease({ version: '0.3.0', asset: { ...makeRelease().asset, size: 1000 } }))

    fake.emit('app-update://progress', { version: '0.2.9', downloaded: 900, total: 1000 })
    expect(store.percent).toBe(0)
    fake.emit('app-update://progress', { version: '0.3.0', downloaded: 505, total: 1000 })
    expect(store.percent).toBe(51)
  })

  it.each([
    [{ version: '0.3.0', downloaded: 10, total: 0 }, 0],
    [{ version: '0.3.0', downloaded: 2000, total: 1000 }, 100],
    [{ version: '0.3.0', downloaded: 0, total: 1000 }, 0],
  ])('percent of %o is %i', async (progress, expected) => {
    const fake = bridgeWithUpdates()
    const store = useUpdateStore()
    await store.init()
    fake.emit('app-update://progress', progress)
    expect(store.percent).toBe(expected)
  })
})

describe('update store actions', () => {
  it('does not overlap checks and answers whether a release is known', async () => {
    const answer = deferred<unknown>()
    const fake = installFakeBridge({ app_update_check: () => answer.promise })
    const store = useUpdateStore()
    const first = store.check()
    expect(await store.check()).toBe(false)
    expect(fake.invoked('app_update_check')).toEqual([{ force: true }])

    answer.resolve({ currentVersion: '0.2.1', channel: 'beta', endpoint: 'e', update: makeRelease() })
    expect(await first).toBe(true)
    expect(store.info).toEqual({ version: '0.2.1', channel: 'beta', endpoint: 'e' })
    expect(store.visible).toBe(true)
  })

  it('clears the offer when the check finds nothing', async () => {
    const fake = installFakeBridge({ app_update_check: () => ({ currentVersion: '0.2.1', channel: 'stable', endpoint: 'e', update: makeRelease() }) })
    const store = useUpdateStore()
    await store.check()
    fake.handle('app_update_check', () => ({ currentVersion: '0.2.1', channel: 'stable', endpoint: 'e', update: null }))
    expect(await store.check()).toBe(false)
    expect([store.release, store.progress, store.visible]).toEqual([null, null, false])
  })

  it('keeps the error and rejects with the raw value when the check fails', async () => {
    const rejection = { code: 'update_http', message: '检查更新失败', detail: '' }
    installFakeBridge({ app_update_check: () => { throw rejection } })
    const store = useUpdateStore()
    await expect(store.check()).rejects.toBe(rejection)
    expect(store.error).toEqual({ code: 'update_http', message: '检查更新失败', detail: null })
    expect(store.checking).toBe(false)
  })

  it('clears a stale error when a release is offered or shown again', async () => {
    const fake = bridgeWithUpdates({ app_update_download: () => { throw { code: 'update_http', message: '下载失败', detail: '' } } })
    const store = useUpdateStore()
    await store.init()
    fake.emit('app-update://available', makeRelease())
    await store.install()
    expect(store.error?.message).toBe('下载失败')
    store.defer()
    store.show()
    expect(store.error).toBeNull()

    await store.install()
    expect(store.error).not.toBeNull()
    fake.emit('app-update://available', makeRelease({ version: '0.4.0' }))
    expect(store.error).toBeNull()
  })

  it('is installing, and no longer downloading, while the installer starts', async () => {
    const installer = deferred<unknown>()
    const fake = bridgeWithUpdates({
      app_update_download: () => ({ version: '0.3.0', path: '/tmp/setup', size: 1000 }),
      app_update_install: () => installer.promise,
    })
    const store = useUpdateStore()
    await store.init()
    fake.emit('app-update://available', makeRelease())
    const running = store.install()
    await flushPromises()
    expect([store.downloading, store.installing, store.busy]).toEqual([false, true, true])
    // On success the program ends; until then the dialog stays locked.
    installer.resolve(null)
    await running
    expect(store.installing).toBe(true)
  })

  it('cannot defer a mandatory release', async () => {
    const fake = bridgeWithUpdates()
    const store = useUpdateStore()
    await store.init()
    fake.emit('app-update://available', makeRelease({ mandatory: true }))
    store.defer()
    expect(store.visible).toBe(true)

    fake.emit('app-update://available', makeRelease({ mandatory: false }))
    store.defer()
    expect(store.visible).toBe(false)
    store.show()
    expect(store.visible).toBe(true)
  })

  it('downloads, then installs, and keeps the release after a failure', async () => {
    const fake = bridgeWithUpdates({
      app_update_download: () => ({ version: '0.3.0', path: '/tmp/setup', size: 1000 }),
      app_update_install: () => { throw { code: 'update_install_failed', message: '无法启动安装程序', detail: 'EACCES' } },
    })
    const store = useUpdateStore()
    await store.init()
    fake.emit('app-update://available', makeRelease())
    await store.install()
    expect(fake.calls.slice(-2)).toEqual(['invoke:app_update_download', 'invoke:app_update_install'])
    expect([store.downloading, store.installing]).toEqual([false, false])
    expect(store.error?.code).toBe('update_install_failed')
    expect(store.release?.version).toBe('0.3.0')
  })

  it('does nothing without a release or while busy', async () => {
    const download = deferred<unknown>()
    const fake = bridgeWithUpdates({ app_update_download: () => download.promise })
    const store = useUpdateStore()
    await store.install()
    expect(fake.invoked('app_update_download')).toHaveLength(0)

    await store.init()
    fake.emit('app-update://available', makeRelease())
    void store.install()
    void store.install()
    expect(fake.invoked('app_update_download')).toHaveLength(1)
  })

  it('ends both subscriptions on dispose', async () => {
    const fake = bridgeWithUpdates()
    const store = useUpdateStore()
    await store.init()
    store.dispose()
    expect(fake.listenerCount('app-update://available') + fake.listenerCount('app-update://progress')).toBe(0)
  })
})
