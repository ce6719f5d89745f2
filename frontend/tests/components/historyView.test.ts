import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { Job } from '../../src/api/types'
import { useJobStore } from '../../src/stores/job'
import HistoryView from '../../src/views/HistoryView.vue'
import { deferred, installFakeBridge, removeBridge, type FakeBridge } from '../support/fakeBridge'
import { stubClientSize } from '../support/layout'
import { makeJob } from '../support/records'

let fake: FakeBridge
let wrapper: VueWrapper
let restoreSize: () => void

beforeEach(() => {
  setActivePinia(createPinia())
  fake = installFakeBridge()
  restoreSize = stubClientSize()
})
afterEach(() => {
  wrapper?.unmount()
  removeBridge()
  restoreSize()
})

const history = [
  makeJob({ id: 'ok', status: 'completed', outputPath: '/d/a.mp4', createdAt: 1 }),
  makeJob({ id: 'run', status: 'downloading', createdAt: 2 }),
  makeJob({ id: 'bad', status: 'failed', error: { code: 'http_404', message: '资源不存在', detail: null }, createdAt: 3 }),
  makeJob({ id: 'stop', status: 'cancelled', createdAt: 4 }),
  makeJob({ id: 'cut', status: 'interrupted', createdAt: 5 }),
]

async function show(jobs: Job[]) {
  useJobStore().jobs = jobs
  wrapper = mount(HistoryView)
  await flushPromises()
}

const shownIds = () => wrapper.findAll('[data-testid="history-row"]').map(r => r.attributes('data-job-id'))
const chip = (key: string) => wrapper.get(`[data-chip="${key}"]`)
const row = (id: string) => wrapper.get(`[data-job-id="${id}"]`)
const tips = (id: string) => row(id).findAll('button[data-action]').map(b => b.attributes('title'))

describe('HistoryView', () => {
  it('filters by chip with counts; a cancelled job is 已中断 but reads 已取消', async () => {
    await show(history)
    expect(wrapper.get('[data-testid="history-summary"]').text()).toBe('已完成 1 · 失败 1 · 已中断 2')
    expect(wrapper.findAll('[data-chip]').map(c => c.text())).toEqual(['全部 4', '已完成 1', '失败 1', '已中断 2'])
    expect(shownIds()).toEqual(['ok', 'bad', 'stop', 'cut'])

    await chip('interrupted').trigger('click')
    expect(shownIds()).toEqual(['stop', 'cut'])
    expect(row('stop').get('[data-testid="job-badge"]').text()).toBe('已取消')
    expect(chip('interrupted').classes()).toContain('text-(--accent)')

    await chip('completed').trigger('click')
    expect(shownIds()).toEqual(['ok'])
  })

  it('shows the empty box for a chip without jobs and for no history', async () => {
    await show([makeJob({ status: 'completed' }), makeJob({ id: 'q', status: 'queued' })])
    expect(wrapper.find('[data-testid="history-empty"]').exists()).toBe(false)
    await chip('failed').trigger('click')
    expect(wrapper.get('[data-testid="history-empty"]').text()).toContain('暂无历史记录')
    wrapper.unmount()

    await show([makeJob({ status: 'queued' })])
    expect(wrapper.get('[data-testid="history-empty"]').text()).toContain('已结束的下载任务会显示在这里')
    expect(wrapper.get('[data-testid="history-clear"]').attributes('disabled')).toBeDefined()
  })

  it('offers the file buttons only for a completed job with a file', async () => {
    await show(history)
    expect(tips('ok')).toEqual(['打开文件', '重新下载', '删除记录', '删除记录和文件'])
    expect(tips('bad')).toEqual(['重新下载', '删除记录'])
    expect(row('bad').get('[data-testid="job-meta"]').text()).toContain('· 资源不存在')
  })

  it('marks a job the download archive skipped, still counted as completed', async () => {
    await show([
      makeJob({ id: 'ok', status: 'completed', outputPath: '/d/a.mp4', createdAt: 1 }),
      makeJob({ id: 'skip', status: 'completed', stage: '已跳过（归档中已存在）', createdAt: 2 }),
    ])
    expect(row('skip').get('[data-testid="job-badge"]').text()).toBe('已跳过')
    expect(tips('skip')).toEqual(['重新下载', '删除记录'])
    expect(row('ok').get('[data-testid="job-badge"]').text()).toBe('已完成')
    expect(chip('completed').text()).toBe('已完成 2')
  })

  it('calls the store actions; only the clearing waits for a running action', async () => {
    const removal = deferred<null>()
    fake.handle('remove_job', () => removal.promise)
    fake.handle('retry_job', ({ id }) => makeJob({ id: id as string, status: 'queued', createdAt: 9 }))
    fake.handle('clear_finished', () => null)
    fake.handle('reveal_path', () => null)
    await show(history)
    await chip('failed').trigger('click')

    await row('bad').get('[data-action="remove"]').trigger('click')
    expect(wrapper.get('[data-testid="history-clear"]').attributes('disabled')).toBeDefined()
    expect(row('bad').findAll('button').every(b => b.attributes('disabled') === undefined)).toBe(true)
    removal.resolve(null)
    await flushPromises()

    await chip('all').trigger('click')
    await row('ok').get('[data-action="removeWithFile"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('remove_job')).toEqual([{ id: 'bad', deleteFile: false }, { id: 'ok', deleteFile: true }])
    expect(shownIds()).toEqual(['stop', 'cut'])

    await row('stop').get('[data-action="retry"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('retry_job')).toEqual([{ id: 'stop' }])
    expect(shownIds()).toEqual(['cut'])

    await chip('failed').trigger('click')
    await wrapper.get('[data-testid="history-clear"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('clear_finished')).toEqual([{ deleteFiles: false }])
    expect(useJobStore().jobs.map(j => j.id)).toEqual(['run', 'stop'])
  })
})
