import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import App from '../../src/App.vue'
import { BRIDGE_MISSING_MESSAGE } from '../../src/bridge/shell'
import { BROWSER_DEBUG_HINT, NOT_CONNECTED_TEXT } from '../../src/lib/shellTexts'
import { useSettingsStore } from '../../src/stores/settings'
import { useUpdateStore } from '../../src/stores/update'
import { installFakeBridge, removeBridge, type FakeBridge } from '../support/fakeBridge'
import { makeJob, makeRelease, makeReport, makeSettings } from '../support/records'

let pinia: Pinia
let wrapper: VueWrapper | null = null

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeBridge()
})

function connectedBridge(): FakeBridge {
  return installFakeBridge({
    get_settings: () => makeSettings({ concurrency: 3 }),
    check_environment: () => makeReport(),
    list_jobs: () => [],
    app_update_pending: () => null,
    app_info: () => ({ version: '0.2.1', channel: 'stable', endpoint: 'https://updates.example.test' }),
  })
}

async function mountApp() {
  wrapper = mount(App, { global: { plugins: [pinia] } })
  await flushPromises()
  return wrapper
}

const heading = () => wrapper!.find('h1').text()
const byTestId = (id: string) => wrapper!.find(`[data-testid="${id}"]`)

describe('page start-up', () => {
  it('sends its requests in start-up order, with one shared get_settings', async () => {
    const fake = connectedBridge()
    const loadCalls: string[] = []
    useSettingsStore(pinia).$onAction(({ name }) => {
      if (name === 'load')
        loadCalls.push(name)
    })

    await mountApp()

    // The shell's seven steps start without waiting for each other, so the
    // update store's later steps (each waiting for the one before) follow
    // the two subscriptions that the shell starts after it; the start-up
    // release check is asked for once its event is listened to.
    expect(fake.calls).toEqual([
      'invoke:get_settings',
      'invoke:check_environment',
      'listen:job:added',
      'listen:job:updated',
      'listen:job:removed',
      'listen:jobs:cleared',
      'invoke:list_jobs',
      'listen:app-update://available',
      'listen:engine:update-checked',
      'listen:app:navigate',
      'listen:app-update://progress',
      'invoke:last_engine_check',
      'invoke:app_update_pending',
      'invoke:app_info',
    ])
    expect(loadCalls).toEqual(['load', 'load'])
    expect(fake.invoked('list_jobs')).toEqual([{ statuses: null }])
    expect(byTestId('status-concurrency').text()).toBe('并发：3')
    expect(byTestId('engine-pill').text()).toBe('引擎就绪')
  })

  it('ends its subscriptions when the shell goes away', async () => {
    const fake = connectedBridge()
    await mountApp()
    wrapper!.unmount()
    wrapper = null
    expect(fake.calls.filter(c => c.startsWith('unlisten:'))).toEqual([
      'unlisten:job:added',
      'unlisten:job:updated',
      'unlisten:job:removed',
      'unlisten:jobs:cleared',
      'unlisten:app-update://available',
      'unlisten:app-update://progress',
      'unlisten:engine:update-checked',
      'unlisten:app:navigate',
    ])
  })
})

describe('version and update buttons', () => {
  it('shows the version that app_info answers', async () => {
    const fake = connectedBridge()
    fake.handle('app_info', () => ({ version: '9.8.7', channel: 'stable', endpoint: '' }))
    await mountApp()
    expect(byTestId('status-version').text()).toBe('v9.8.7')
    expect(wrapper!.find('aside').text()).toContain('v9.8.7')
  })

  it('offers a deferred release again from the sidebar and the status bar', async () => {
    const fake = connectedBridge()
    await mountApp()
    expect(byTestId('sidebar-update').exists()).toBe(false)
    expect(byTestId('status-update').exists()).toBe(false)

    fake.emit('app-update://available', makeRelease({ version: '0.3.0' }))
    await flushPromises()
    const update = useUpdateStore(pinia)
    for (const id of ['sidebar-update', 'status-update']) {
      update.defer()
      await flushPromises()
      expect(document.body.querySelector('[role="dialog"]')).toBeNull()
      await byTestId(id).trigger('click')
      await flushPromises()
      expect(document.body.querySelector('[role="dialog"]')).not.toBeNull()
    }
    expect(byTestId('status-update').text()).toBe('应用可更新 → 0.3.0')
  })
})

describe('view switching', () => {
  it('follows app:navigate for the four view keys and ignores anything else', async () => {
    const fake = connectedBridge()
    await mountApp()
    expect(heading()).toBe('新建下载')

    for (const payload of ['bogus', '', null, 42, { view: 'queue' }]) {
      fake.emit('app:navigate', payload)
      await flushPromises()
      expect(heading()).toBe('新建下载')
    }

    fake.emit('app:navigate', 'settings')
    await flushPromises()
    expect(heading()).toBe('设置')
    fake.emit('app:navigate', 'history')
    await flushPromises()
    expect(heading()).toBe('历史')
  })

  it('switches views from the sidebar', async () => {
    connectedBridge()
    await mountApp()
    const queueButton = wrapper!.findAll('nav button').find(b => b.text().includes('队列'))!
    await queueButton.trigger('click')
    expect(heading()).toBe('队列')
    expect(wrapper!.text()).toContain('队列还是空的')
  })

  it('shows the number of queued and running jobs on the queue button', async () => {
    const fake = connectedBridge()
    await mountApp()
    const badge = () => wrapper!.findAll('nav button')[1]!.find('span.rounded-full')
    expect(badge().exists()).toBe(false)

    fake.emit('job:added', makeJob({ id: 'a', status: 'queued', createdAt: 1 }))
    fake.emit('job:added', makeJob({ id: 'b', status: 'queued', createdAt: 2 }))
    fake.emit('job:added', makeJob({ id: 'c', status: 'downloading', createdAt: 3 }))
    fake.emit('job:added', makeJob({ id: 'd', status: 'completed', createdAt: 4 }))
    await flushPromises()
    expect(badge().text()).toBe('3')
  })
})

describe('outside the desktop window', () => {
  it('renders the not-connected texts', async () => {
    await mountApp()
    const ytdlp = byTestId('status-ytdlp')
    expect(ytdlp.text()).toBe(`yt-dlp：${NOT_CONNECTED_TEXT}`)
    expect(ytdlp.attributes('title')).toBe(`${BRIDGE_MISSING_MESSAGE}（${BROWSER_DEBUG_HINT}）`)
    expect(byTestId('engine-pill').text()).toBe('引擎未就绪')
    expect(byTestId('status-ffmpeg').text()).toBe('ffmpeg：未配置')
    expect(byTestId('status-runtime').text()).toBe('JS：未检测到')
    expect(byTestId('status-concurrency').text()).toBe('并发：2')
    expect(byTestId('status-version').text()).toBe('v0.2.1')
    expect(document.body.querySelector('[role="dialog"]')).toBeNull()
  })

  it('shows the load error and the not-connected badge in settings, and the hint in the queue', async () => {
    await mountApp()
    const nav = (label: string) => wrapper!.findAll('nav button').find(b => b.text().includes(label))!

    await nav('设置').trigger('click')
    await flushPromises()
    expect(byTestId('settings-error').text()).toContain(BRIDGE_MISSING_MESSAGE)
    expect(byTestId('engine-badge').text()).toBe(NOT_CONNECTED_TEXT)

    await nav('队列').trigger('click')
    expect(byTestId('queue-error').text()).toContain(BRIDGE_MISSING_MESSAGE)
    expect(byTestId('queue-error').text()).toContain('桌面程序')
  })
})
