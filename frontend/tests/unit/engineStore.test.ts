import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { EngineUpdateStatus } from '../../src/api/types'
import { useEngineStore } from '../../src/stores/engine'
import { deferred, installFakeBridge, removeBridge } from '../support/fakeBridge'
import { makeReport } from '../support/records'

const status = (overrides: Partial<EngineUpdateStatus> = {}): EngineUpdateStatus => ({
  channel: 'stable',
  current: '2025.01.15',
  latest: '2025.02.19',
  updateAvailable: true,
  publishedAt: null,
  releaseUrl: null,
  checkedAt: 1,
  error: null,
  ...overrides,
})

beforeEach(() => setActivePinia(createPinia()))
afterEach(removeBridge)

describe('engine store', () => {
  it('upgrades, then asks for the report, then for the release status, before it is done', async () => {
    const fake = installFakeBridge({
      upgrade_engine: () => ({ path: '/data/bin/yt-dlp', version: '2025.02.19', target: 'app-data', previousVersion: '2025.01.15' }),
      check_environment: () => makeReport(),
      check_engine_update: () => status({ current: '2025.02.19', updateAvailable: false }),
    })
    const store = useEngineStore()
    const running = store.upgrade('2025.02.19')
    expect(store.upgrading).toBe(true)
    await running

    expect(fake.calls).toEqual(['invoke:upgrade_engine', 'invoke:check_environment', 'invoke:check_engine_update'])
    expect(fake.invoked('upgrade_engine')).toEqual([{ tag: '2025.02.19' }])
    expect(store.upgradeResult?.version).toBe('2025.02.19')
    expect(store.updateInfo?.updateAvailable).toBe(false)
    expect(store.upgrading).toBe(false)
  })

  it('skips the refresh after a failed upgrade', async () => {
    const fake = installFakeBridge({
      upgrade_engine: () => { throw { code: 'engine_sha256_mismatch', message: '校验失败', detail: '' } },
    })
    const store = useEngineStore()
    await store.upgrade('2025.02.19')
    expect(fake.calls).toEqual(['invoke:upgrade_engine'])
    expect(store.upgradeError).toEqual({ message: '校验失败', detail: null })
    expect(store.upgradeResult).toBeNull()
    expect(store.upgrading).toBe(false)
  })

  it('stays upgrading until the report and the release status are back', async () => {
    const check = deferred<unknown>()
    installFakeBridge({
      upgrade_engine: () => ({ path: '/data/bin/yt-dlp', version: '2025.02.19', target: 'app-data', previousVersion: null }),
      check_environment: () => makeReport(),
      check_engine_update: () => check.promise,
    })
    const store = useEngineStore()
    const running = store.upgrade('2025.02.19')
    await flushPromises()
    expect(store.upgrading).toBe(true)
    check.resolve(status())
    await running
    expect(store.upgrading).toBe(false)
  })

  it('keeps loading until the last of overlapping refreshes ends, and the latest answer wins', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()]
    let call = 0
    installFakeBridge({ check_environment: () => answers[call++]!.promise })
    const store = useEngineStore()
    const first = store.refresh()
    const second = store.refresh()

    answers[1]!.resolve(makeReport({ platform: 'second' }))
    await second
    expect(store.loading).toBe(true)
    answers[0]!.resolve(makeReport({ platform: 'first' }))
    await first
    expect(store.loading).toBe(false)
    expect(store.report?.platform).toBe('second')
  })

  it.each([
    ['install_ffmpeg', 'installFfmpeg', 'ffmpegInstallError', 'ffmpegInstallResult'],
    ['install_deno', 'installDeno', 'denoInstallError', 'denoInstallResult'],
  ] as const)('%s failing without a message reads "引擎升级失败"', async (cmd, action, errorField, resultField) => {
    const fake = installFakeBridge({ [cmd]: () => { throw { code: 'x' } } })
    const store = useEngineStore()
    expect(await store[action]()).toBeNull()
    expect(store[errorField]).toEqual({ message: '引擎升级失败', detail: null })
    expect(store[resultField]).toBeNull()
    expect(fake.invoked('check_environment')).toHaveLength(0)
  })

  it.each([
    ['install_ffmpeg', 'installFfmpeg', 'installingFfmpeg'],
    ['install_deno', 'installDeno', 'installingDeno'],
  ] as const)('%s refreshes the report before it is done', async (cmd, action, busyField) => {
    const report = deferred<unknown>()
    const fake = installFakeBridge({
      [cmd]: () => ({ path: '/data/bin/tool', version: '2.1.4' }),
      check_environment: () => report.promise,
    })
    const store = useEngineStore()
    const running = store[action]()
    await flushPromises()
    expect(store[busyField]).toBe(true)
    report.resolve(makeReport())
    expect(await running).toEqual({ path: '/data/bin/tool', version: '2.1.4' })
    expect(fake.calls).toEqual([`invoke:${cmd}`, 'invoke:check_environment'])
    expect(store.report).not.toBeNull()
    expect(store[busyField]).toBe(false)
  })

  it('keeps the old report and the error text when the report fails', async () => {
    const fake = installFakeBridge({ check_environment: () => makeReport() })
    const store = useEngineStore()
    await store.refresh()
    fake.handle('check_environment', () => { throw 'Command check_environment not found' })
    await store.refresh()
    expect(store.report).not.toBeNull()
    expect(store.error).toBe('Command check_environment not found')
  })

  it('makes a stable-channel status with the error text when the release check is rejected', async () => {
    installFakeBridge({ check_engine_update: () => { throw new Error('no bridge') } })
    const store = useEngineStore()
    await store.checkUpdate()
    expect(store.updateInfo).toMatchObject({
      channel: 'stable',
      current: null,
      latest: null,
      updateAvailable: false,
      error: 'no bridge',
    })
    expect(store.updateInfo?.checkedAt).toBeGreaterThan(0)
    expect(store.checkingUpdate).toBe(false)
  })

  it('takes engine:update-checked payloads until the subscription is ended', async () => {
    const fake = installFakeBridge()
    const store = useEngineStore()
    const updates = store.listenUpdateChecked()
    await flushPromises()
    fake.emit('engine:update-checked', status({ latest: '2025.03.01' }))
    expect(store.updateInfo?.latest).toBe('2025.03.01')

    updates.end()
    fake.emit('engine:update-checked', status({ latest: '2099.01.01' }))
    expect(store.updateInfo?.latest).toBe('2025.03.01')
  })

  // A store of a page that has begun to listen for the start-up check.
  async function listeningStore(lastCheck: () => unknown) {
    setActivePinia(createPinia())
    const fake = installFakeBridge({ last_engine_check: lastCheck })
    const store = useEngineStore()
    const updates = store.listenUpdateChecked()
    await flushPromises()
    return { fake, store, updates }
  }

  it('takes the start-up check that ended before the page listened, unless the event came meanwhile', async () => {
    const late = await listeningStore(() => status({ latest: '2025.03.01' }))
    expect(late.fake.invoked('last_engine_check')).toEqual([{}])
    expect(late.store.updateInfo?.latest).toBe('2025.03.01')
    late.updates.end()

    const answer = deferred<EngineUpdateStatus>()
    const racing = await listeningStore(() => answer.promise)
    racing.fake.emit('engine:update-checked', status({ latest: '2025.04.01' }))
    answer.resolve(status({ latest: '2025.03.01' }))
    await flushPromises()
    expect(racing.store.updateInfo?.latest).toBe('2025.04.01')
    racing.updates.end()
  })

  it('ends a subscription stopped before the shell confirmed it', async () => {
    const fake = installFakeBridge()
    const updates = useEngineStore().listenUpdateChecked()
    updates.end()
    await flushPromises()
    expect(fake.listenerCount('engine:update-checked')).toBe(0)
  })
})
