import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Job } from '../../src/api/types'
import { COPIED_MS } from '../../src/lib/copiedFlag'
import { ROW_SETTLE_MS } from '../../src/lib/rowClicks'
import { useJobStore } from '../../src/stores/job'
import HistoryView from '../../src/views/HistoryView.vue'
import QueueView from '../../src/views/QueueView.vue'
import { stubClipboard } from '../support/clipboard'
import { deferred, installFakeBridge, removeBridge, type FakeBridge } from '../support/fakeBridge'
import { pressTwice, type Place } from '../support/keyboard'
import { stubClientSize, stubRowLayout } from '../support/layout'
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
  vi.useRealTimers()
})

async function show(jobs: Job[], attachTo?: HTMLElement) {
  useJobStore().jobs = jobs
  wrapper = mount(QueueView, { attachTo })
  await flushPromises()
  return wrapper
}

const row = (id: string) => wrapper.get(`[data-job-id="${id}"]`)
const buttons = (id: string) => row(id).findAll('button[data-action]').map(b => b.text())
const fail = { code: 'http_404', message: '资源不存在', detail: 'HTTP Error 404' }

describe('QueueView', () => {
  it('shows the empty box and the list error with its hint together', async () => {
    useJobStore().queueError = { code: 'not_connected', message: '未连接到桌面程序', detail: null }
    await show([])
    expect(wrapper.get('[data-testid="queue-empty"]').text()).toContain('队列还是空的')
    expect(wrapper.get('[data-testid="queue-error"]').text()).toContain('未连接到桌面程序')
    expect(wrapper.find('[data-testid="error-hint"]').exists()).toBe(true)
    expect(wrapper.get('[data-testid="queue-clear"]').attributes('disabled')).toBeDefined()
  })

  it('renders each state of a row', async () => {
    await show([
      makeJob({ id: 'start', status: 'starting', createdAt: 1, outputDir: '/d/out' }),
      makeJob({ id: 'post', status: 'postprocessing', createdAt: 2 }),
      makeJob({ id: 'skip', status: 'completed', stage: '已跳过（归档中已存在）', createdAt: 3 }),
      makeJob({ id: 'wait', status: 'queued', createdAt: 4, outputDir: '/d/q' }),
      makeJob({ id: 'done', status: 'completed', outputPath: '/d/a.mp4', createdAt: 5 }),
    ])
    expect(wrapper.get('[data-testid="queue-summary"]').text()).toBe('并发 2 · 运行 2 · 等待 1 · 已结束 2')

    const start = row('start')
    expect(start.get('[data-testid="job-progress"]').findAll('span').map(s => s.text()))
      .toEqual(['— / —', '0.0%', '/d/out', '— · 剩余 —'])
    expect(start.get('[data-testid="job-bar"]').attributes('style')).toContain('width: 0%')
    expect(buttons('start')).toEqual(['取消'])

    expect(row('post').get('[data-testid="job-percent"]').text()).toBe('100.0%')
    expect(row('post').get('[data-testid="job-bar"]').classes()).toContain('animate-pulse')

    // Nothing was downloaded: no bar, no saved line, no file to show.
    const skip = row('skip')
    expect(skip.get('[data-testid="job-badge"]').text()).toBe('已跳过')
    expect(skip.find('[data-testid="job-progress"]').exists()).toBe(false)
    expect(skip.find('[data-testid="job-saved"]').exists()).toBe(false)
    expect(buttons('skip')).toEqual(['重试', '查看日志', '删除记录'])
    expect(skip.get('[data-testid="job-note"]').text()).toBe('归档中已存在，未重复下载')
    expect(skip.text()).not.toContain('文件已保存')

    expect(row('wait').text()).toContain('等待空闲槽位 · /d/q')
    expect(buttons('wait')).toEqual(['取消', '删除记录'])

    expect(row('done').get('[data-testid="job-saved"]').text()).toBe('保存到：/d/a.mp4')
    expect(buttons('done')).toEqual(['重试', '打开文件夹', '查看日志', '删除记录'])
    expect(row('done').get('[data-testid="job-note"]').text()).toBe('文件已保存')
  })

  it('says a queued job waits for a running job with its link and folder', async () => {
    const url = 'https://example.test/watch?v=same'
    await show([
      makeJob({ id: 'run', status: 'downloading', url, outputDir: '/d/out/', createdAt: 1 }),
      makeJob({ id: 'same', status: 'queued', url, outputDir: '/d/./out', createdAt: 2 }),
      makeJob({ id: 'other-dir', status: 'queued', url, outputDir: '/d/elsewhere', createdAt: 3 }),
      makeJob({ id: 'other-url', status: 'queued', outputDir: '/d/out', createdAt: 4 }),
    ])
    const waiting = (id: string) => row(id).get('[data-testid="job-waiting"]').text()
    expect(waiting('same')).toBe('等待同一链接的任务完成 · /d/./out')
    expect(waiting('other-dir')).toBe('等待空闲槽位 · /d/elsewhere')
    expect(waiting('other-url')).toBe('等待空闲槽位 · /d/out')

    // Once the first has finished, the duplicate only waits for a slot.
    useJobStore().jobs = useJobStore().jobs.map(j => (j.id === 'run' ? { ...j, status: 'completed' as const } : j))
    await flushPromises()
    expect(waiting('same')).toBe('等待空闲槽位 · /d/./out')
  })

  it('shows a reveal that no file manager took in the action error box', async () => {
    fake.handle('reveal_job_log', () => Promise.reject({ code: 'reveal_failed', message: '无法打开文件管理器', detail: 'No application is registered as handling this file' }))
    await show([makeJob({ id: 'done', status: 'completed', outputPath: '/d/a.mp4' })])
    await row('done').get('[data-action="log"]').trigger('click')
    await flushPromises()
    const box = wrapper.get('[data-testid="queue-action-error"]')
    expect(box.text()).toContain('无法打开文件管理器')
    expect(box.text()).toContain('reveal_failed')
    // It is this list's: not the enqueue's error, and gone once the list is left.
    expect(useJobStore().actionError).toBeNull()
    wrapper.unmount()
    await show([makeJob({ id: 'done', status: 'completed', outputPath: '/d/a.mp4' })])
    expect(wrapper.find('[data-testid="queue-action-error"]').exists()).toBe(false)
  })

  it('shows an action\'s error below the list, and nowhere once the user has left', async () => {
    const answer = deferred<never>()
    fake.handle('reveal_job_log', () => answer.promise)
    await show([makeJob({ id: 'done', status: 'completed', outputPath: '/d/a.mp4' })])
    await row('done').get('[data-action="log"]').trigger('click')
    wrapper.unmount()
    const history = mount(HistoryView)
    answer.reject({ code: 'reveal_failed', message: '无法打开文件管理器', detail: null })
    await flushPromises()
    expect(history.text()).not.toContain('无法打开文件管理器')
    history.unmount()
    await show([makeJob({ id: 'done', status: 'completed', outputPath: '/d/a.mp4' })])
    expect(wrapper.text()).not.toContain('无法打开文件管理器')

    // Shown, it comes after the list, so that no row moves for it.
    fake.handle('reveal_job_log', () => Promise.reject({ code: 'reveal_failed', message: '无法打开文件管理器', detail: null }))
    await row('done').get('[data-action="log"]').trigger('click')
    await flushPromises()
    const order = [...wrapper.element.querySelectorAll('[data-testid="queue-list"], [data-testid="queue-action-error"]')].map(el => (el as HTMLElement).dataset.testid)
    expect(order).toEqual(['queue-list', 'queue-action-error'])
  })

  it('runs one action at a time and shows its failure', async () => {
    const answer = deferred<Job>()
    fake.handle('cancel_job', () => answer.promise)
    await show([makeJob({ id: 'a', status: 'downloading' }), makeJob({ id: 'b', status: 'failed', createdAt: 2 })])

    await row('a').get('[data-action="cancel"]').trigger('click')
    expect(fake.invoked('cancel_job')).toEqual([{ id: 'a' }])
    expect(wrapper.findAll('button[data-action]').every(b => b.attributes('disabled') !== undefined)).toBe(true)
    expect(wrapper.get('[data-testid="queue-clear"]').attributes('disabled')).toBeDefined()

    answer.reject({ code: 'job_not_found', message: '任务不存在', detail: null })
    await flushPromises()
    expect(wrapper.findAll('button[data-action]').every(b => b.attributes('disabled') === undefined)).toBe(true)
    expect(wrapper.get('[data-testid="queue-action-error"]').text()).toContain('任务不存在')
  })

  it('never leaves the keyboard on a button whose row now shows another job', async () => {
    await show([
      makeJob({ id: 'a', status: 'failed' }),
      makeJob({ id: 'b', status: 'failed', createdAt: 2 }),
      makeJob({ id: 'c', status: 'queued', createdAt: 3 }),
    ], document.body)
    await useJobStore().initListeners()
    // The back end's job:removed comes before the command's answer, or from another action.
    const button = row('a').get('[data-action="remove"]').element as HTMLButtonElement
    button.focus()
    fake.emit('job:removed', { id: 'a' })
    await flushPromises()
    expect(row('b').get('[data-action="remove"]').element).toBe(button)
    expect(document.activeElement).toBe(row('b').element)
  })

  it('calls each store action with the job', async () => {
    fake.handle('reveal_path', () => null)
    fake.handle('reveal_job_log', () => null)
    fake.handle('remove_job', () => null)
    fake.handle('clear_finished', () => null)
    await show([makeJob({ id: 'done', status: 'completed', outputPath: '/d/a.mp4' })])
    for (const action of ['reveal', 'log', 'remove'])
      await row('done').get(`[data-action="${action}"]`).trigger('click')
    await flushPromises()
    expect(fake.invoked('reveal_path')).toEqual([{ path: '/d/a.mp4' }])
    expect(fake.invoked('reveal_job_log')).toEqual([{ id: 'done' }])
    expect(fake.invoked('remove_job')).toEqual([{ id: 'done', deleteFile: false }])
  })

  it('keeps the copied flag on one row at a time', async () => {
    vi.useFakeTimers()
    stubClipboard(true)
    await show([
      makeJob({ id: 'a', status: 'failed', error: fail }),
      makeJob({ id: 'b', status: 'failed', error: fail, createdAt: 2 }),
    ])
    const label = (id: string) => row(id).get('[data-testid="error-copy"]').text()

    await row('a').get('[data-testid="error-copy"]').trigger('click')
    await flushPromises()
    expect([label('a'), label('b')]).toEqual(['已复制', '复制错误信息'])

    await vi.advanceTimersByTimeAsync(1000)
    await row('b').get('[data-testid="error-copy"]').trigger('click')
    await flushPromises()
    expect([label('a'), label('b')]).toEqual(['复制错误信息', '已复制'])

    await vi.advanceTimersByTimeAsync(1000)
    expect(label('b')).toBe('已复制')
    await vi.advanceTimersByTimeAsync(COPIED_MS)
    expect(label('b')).toBe('复制错误信息')
  })
})

describe('QueueView, its errors', () => {
  const done = [makeJob({ id: 'a', status: 'completed', outputPath: '/d/a.mp4', createdAt: 1 }), makeJob({ id: 'b', status: 'failed', createdAt: 2 })]
  const noLog = { code: 'log_missing', message: '该任务还没有日志', detail: null }
  const inSlot = () => [...wrapper.get('[data-testid="error-slot"]').element.children].map(el => (el as HTMLElement).dataset.testid)

  it('the list\'s error and an action\'s share the slot below the list; nothing comes above the list', async () => {
    fake.handle('reveal_job_log', () => Promise.reject(noLog))
    await show(done)
    const list = wrapper.get('[data-testid="queue-list"]').element
    const slot = wrapper.get('[data-testid="error-slot"]').element
    const above = list.previousElementSibling
    expect(list.nextElementSibling).toBe(slot)
    expect(inSlot()).toEqual([])

    useJobStore().queueError = { code: 'db_error', message: '数据库错误', detail: 'no such table: jobs' }
    await flushPromises()
    expect(inSlot()).toEqual(['queue-error'])
    expect(wrapper.get('[data-testid="queue-error"]').text()).toContain('请确认')
    await row('b').get('[data-action="log"]').trigger('click')
    await flushPromises()
    expect(inSlot()).toEqual(['queue-error', 'queue-action-error'])

    useJobStore().queueError = null
    await flushPromises()
    expect(inSlot()).toEqual(['queue-action-error'])
    expect(list.previousElementSibling).toBe(above)
    expect(wrapper.get('[data-testid="queue-list"]').element).toBe(list)
    expect(wrapper.get('[data-testid="error-slot"]').element).toBe(slot)
  })

  it('an older action that ends well keeps a newer one\'s failure', async () => {
    const shown = deferred<null>()
    fake.handle('reveal_path', () => shown.promise)
    fake.handle('reveal_job_log', ({ id }) => id === 'b' ? Promise.reject(noLog) : null)
    await show(done)
    await row('a').get('[data-action="reveal"]').trigger('click')
    await row('b').get('[data-action="log"]').trigger('click')
    await flushPromises()
    shown.resolve(null)
    await flushPromises()
    expect(wrapper.get('[data-testid="queue-action-error"]').text()).toContain('该任务还没有日志')
    await row('a').get('[data-action="log"]').trigger('click')
    await flushPromises()
    expect(inSlot()).toEqual([])
  })
})

describe('QueueView, the keyboard after an action', () => {
  const a = (status: Job['status']) => makeJob({ id: 'a', status, outputPath: status === 'completed' ? '/d/a.mp4' : null, createdAt: 1 })
  const b = makeJob({ id: 'b', status: 'failed', createdAt: 2 })
  const refused = () => Promise.reject({ code: 'job_not_found', message: '任务不存在', detail: null })
  // Where the focus rests after pressing `press` (a job's button, or a
  // list-wide one by test id), and the commands a second Enter there sends:
  // a button that still does the same to the same job may act again, nothing else may.
  const cases: { name: string, jobs: Job[], press: [string, string] | string, answer: () => unknown, rested: Place, again: string[] }[] = [
    { name: '取消 of a download: its card, not the 重试 that replaced the button', jobs: [a('downloading'), b], press: ['a', 'cancel'], answer: () => a('cancelled'), rested: { card: 'a' }, again: [] },
    { name: '取消 of a queued job: its card, not its 重试', jobs: [a('queued'), b], press: ['a', 'cancel'], answer: () => a('cancelled'), rested: { card: 'a' }, again: [] },
    { name: '取消 refused, the row unchanged: the same 取消', jobs: [a('downloading'), b], press: ['a', 'cancel'], answer: refused, rested: { job: 'a', action: 'cancel' }, again: ['cancel_job'] },
    { name: '重试 moves the job to the end: the card now in its place, not the job\'s 取消', jobs: [a('failed'), b], press: ['a', 'retry'], answer: () => ({ ...a('queued'), createdAt: 9 }), rested: { card: 'b' }, again: [] },
    { name: '重试 of the last job: its card, not its 取消', jobs: [b, { ...a('failed'), createdAt: 3 }], press: ['a', 'retry'], answer: () => ({ ...a('queued'), createdAt: 9 }), rested: { card: 'a' }, again: [] },
    { name: '删除记录: the card of the next job', jobs: [a('failed'), b], press: ['a', 'remove'], answer: () => null, rested: { card: 'b' }, again: [] },
    { name: '删除记录 of the only job: the empty box', jobs: [a('failed')], press: ['a', 'remove'], answer: () => null, rested: { testid: 'queue-empty' }, again: [] },
    { name: '查看日志: the same button', jobs: [a('failed'), b], press: ['a', 'log'], answer: () => null, rested: { job: 'a', action: 'log' }, again: ['reveal_job_log'] },
    { name: '打开文件夹: the same button', jobs: [a('completed'), b], press: ['a', 'reveal'], answer: () => null, rested: { job: 'a', action: 'reveal' }, again: ['reveal_path'] },
    { name: '清除已结束 with a download first: the list, not the download\'s 取消', jobs: [a('downloading'), b, makeJob({ id: 'c', status: 'completed', createdAt: 3 })], press: 'queue-clear', answer: () => null, rested: { testid: 'queue-list' }, again: [] },
  ]

  it.each(cases)('$name', async ({ jobs, press, answer, rested, again }) => {
    await show(jobs, document.body)
    const button = wrapper.get(typeof press === 'string' ? `[data-testid="${press}"]` : `[data-job-id="${press[0]}"] [data-action="${press[1]}"]`)
    expect(await pressTwice(fake, button.element as HTMLButtonElement, answer)).toEqual({ rested, again })
  })
})

describe('QueueView, a double click', () => {
  const stopped = (id: string, createdAt: number) => makeJob({ id, status: 'cancelled', createdAt })
  const cases = [
    { name: '重试: the second click of the double click', action: 'retry', command: 'retry_job', second: 2 },
    { name: '重试: a single click just after the rows moved', action: 'retry', command: 'retry_job', second: 1 },
    { name: '删除记录: the second click of the double click', action: 'remove', command: 'remove_job', second: 2 },
    { name: '删除记录: a single click just after the rows moved', action: 'remove', command: 'remove_job', second: 1 },
  ]

  let restoreLayout: () => void
  beforeEach(() => {
    restoreLayout = stubRowLayout()
  })
  afterEach(() => restoreLayout())

  it.each(cases)('$name acts on no other job', async ({ action, command, second }) => {
    fake.handle('retry_job', ({ id }) => ({ ...stopped(id as string, 1), status: 'queued', createdAt: 9 }))
    fake.handle('remove_job', () => null)
    vi.useFakeTimers({ toFake: ['performance'] })
    await show([stopped('a', 1), stopped('b', 2), stopped('c', 3)], document.body)
    vi.advanceTimersByTime(ROW_SETTLE_MS)
    const button = row('a').get(`[data-action="${action}"]`).element as HTMLButtonElement
    for (const detail of [1, second]) {
      button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail }))
      button.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, detail }))
      button.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }))
      await flushPromises()
    }
    // The job that took the row, and its button under the pointer.
    expect(row('b').get(`[data-action="${action}"]`).element).toBe(button)
    expect(fake.invoked(command)).toEqual([action === 'retry' ? { id: 'a' } : { id: 'a', deleteFile: false }])
    expect(row('b').attributes('data-status')).toBe('cancelled')
    expect(row('b').find('[data-testid="click-refused"]').exists()).toBe(true)
  })
})

describe('QueueView, a busy list', () => {
  let restoreLayout: () => void
  beforeEach(() => {
    restoreLayout = stubRowLayout()
  })
  afterEach(() => restoreLayout())

  // Progress lines change a download's row, not its place: 取消 acts at once
  // however often they come. A job that joins at the end moves no row above it.
  it('取消 on a download whose progress keeps coming acts at the first click', async () => {
    fake.handle('cancel_job', ({ id }) => makeJob({ id: id as string, status: 'cancelled', createdAt: 1 }))
    vi.useFakeTimers({ toFake: ['performance'] })
    const running = (percent: number) => makeJob({ id: 'run', status: 'downloading', createdAt: 1,
      progress: { percent, downloadedBytes: percent * 1000, totalBytes: 100_000, speed: 5e5, eta: 9, filename: 'a.mp4' } })
    await show([running(1), makeJob({ id: 'next', status: 'queued', createdAt: 2 })], document.body)
    await useJobStore().initListeners()
    for (let percent = 2; percent < 12; percent += 1) {
      vi.advanceTimersByTime(150)
      fake.emit('job:updated', running(percent))
      await flushPromises()
    }
    fake.emit('job:added', makeJob({ id: 'later', status: 'queued', createdAt: 3 }))
    await flushPromises()
    expect(row('run').get('[data-testid="job-percent"]').text()).toBe('11.0%')
    expect(row('later').attributes('data-status')).toBe('queued')
    const button = row('run').get('[data-action="cancel"]').element
    button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail: 1 }))
    button.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, detail: 1 }))
    button.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1 }))
    await flushPromises()
    expect(fake.invoked('cancel_job')).toEqual([{ id: 'run' }])
    expect(wrapper.find('[data-testid="click-refused"]').exists()).toBe(false)
  })
})

describe('QueueView, a clearing answered within a frame', () => {
  // The engine takes the focus from a disabled control only at its next
  // rendering: an answer that comes first finds 清除已结束 still focused.
  it.each([
    { name: 'a download first', jobs: [makeJob({ id: 'run', status: 'downloading', createdAt: 1 }), makeJob({ id: 'done', status: 'completed', createdAt: 2 })] },
    { name: 'a download after a finished job', jobs: [makeJob({ id: 'done', status: 'completed', createdAt: 1 }), makeJob({ id: 'run', status: 'downloading', createdAt: 2 })] },
  ])('with $name, the focus rests on the list, not on the disabled button', async ({ jobs }) => {
    fake.handle('clear_finished', () => null)
    await show(jobs, document.body)
    const clear = wrapper.get('[data-testid="queue-clear"]').element as HTMLButtonElement
    clear.focus()
    clear.click()
    await flushPromises()
    expect(clear.disabled).toBe(true)
    expect(document.activeElement).toBe(wrapper.get('[data-testid="queue-list"]').element)
  })
})
