import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Job } from '../../src/api/types'
import { REFUSED_NOTICE_MS } from '../../src/lib/refusedClick'
import { ROW_SETTLE_MS } from '../../src/lib/rowClicks'
import { useJobStore } from '../../src/stores/job'
import HistoryView from '../../src/views/HistoryView.vue'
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
  vi.restoreAllMocks()
})

const history = [
  makeJob({ id: 'ok', status: 'completed', outputPath: '/d/a.mp4', createdAt: 1 }),
  makeJob({ id: 'run', status: 'downloading', createdAt: 2 }),
  makeJob({ id: 'bad', status: 'failed', error: { code: 'http_404', message: '资源不存在', detail: null }, createdAt: 3 }),
  makeJob({ id: 'stop', status: 'cancelled', createdAt: 4 }),
  makeJob({ id: 'cut', status: 'interrupted', createdAt: 5 }),
]

async function show(jobs: Job[], attachTo?: HTMLElement) {
  useJobStore().jobs = jobs
  wrapper = mount(HistoryView, { attachTo })
  await flushPromises()
}

const shownIds = () => wrapper.findAll('[data-testid="history-row"]').map(r => r.attributes('data-job-id'))
const chip = (key: string) => wrapper.get(`[data-chip="${key}"]`)
const row = (id: string) => wrapper.get(`[data-job-id="${id}"]`)
const tips = (id: string) => row(id).findAll('button[data-action]').map(b => b.attributes('title'))

describe('HistoryView', () => {
  it('gives the keyboard to the card of the record that takes the place of a removed one', async () => {
    fake.handle('remove_job', () => null)
    await show(history, document.body)
    // 删文件 exists only on a completed record: the one after it has no such button.
    const button = row('ok').get('[data-action="removeWithFile"]').element as HTMLButtonElement
    button.focus()
    button.click()
    await flushPromises()
    expect(shownIds()).toEqual(['bad', 'stop', 'cut'])
    expect(document.activeElement).toBe(row('bad').element)
  })

  it('a second Enter on 删文件 deletes no other job\'s file', async () => {
    fake.handle('remove_job', () => null)
    await show([
      makeJob({ id: 'one', status: 'completed', outputPath: '/d/1.mp4', createdAt: 1 }),
      makeJob({ id: 'two', status: 'completed', outputPath: '/d/2.mp4', createdAt: 2 }),
      makeJob({ id: 'three', status: 'failed', createdAt: 3 }),
    ], document.body)
    const button = row('one').get('[data-action="removeWithFile"]').element as HTMLButtonElement
    button.focus()
    button.click()
    await flushPromises()
    // The button went with its record; the keyboard is not on the next record's 删文件.
    expect(button.isConnected).toBe(false)
    expect(document.activeElement).toBe(row('two').element)
    ;(document.activeElement as HTMLElement).click()
    await flushPromises()
    expect(fake.invoked('remove_job')).toEqual([{ id: 'one', deleteFile: true }])

    // The last record removed: the keyboard rests on the card before it, then on the empty box.
    const last = row('three').get('[data-action="remove"]').element as HTMLButtonElement
    last.focus()
    last.click()
    await flushPromises()
    expect(document.activeElement).toBe(row('two').element)
    const only = row('two').get('[data-action="remove"]').element as HTMLButtonElement
    only.focus()
    only.click()
    await flushPromises()
    expect(document.activeElement).toBe(wrapper.get('[data-testid="history-empty"]').element)
  })

  it('filters by chip with counts; a cancelled job is 已中断 but reads 已取消', async () => {
    await show(history)
    expect(wrapper.get('[data-testid="history-summary"]').text()).toBe('已完成 1 · 失败 1 · 已中断 2')
    expect(wrapper.findAll('[data-chip]').map(c => c.text())).toEqual(['全部 4', '已完成 1', '失败 1', '已中断 2'])
    expect(shownIds()).toEqual(['ok', 'bad', 'stop', 'cut'])

    await chip('interrupted').trigger('click')
    expect(shownIds()).toEqual(['stop', 'cut'])
    expect(row('stop').get('[data-testid="job-badge"]').text()).toBe('已取消')
    expect(chip('interrupted').classes()).toContain('text-(--accent-text)')
    expect(wrapper.findAll('[data-chip]').map(c => c.attributes('aria-pressed'))).toEqual(['false', 'false', 'false', 'true'])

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

  it('calls the store actions; the clearing and the record\'s own buttons wait for a running action', async () => {
    const removal = deferred<null>()
    fake.handle('remove_job', () => removal.promise)
    fake.handle('retry_job', ({ id }) => makeJob({ id: id as string, status: 'queued', createdAt: 9 }))
    fake.handle('clear_finished', () => null)
    fake.handle('reveal_path', () => null)
    await show(history)

    await row('bad').get('[data-action="remove"]').trigger('click')
    expect(wrapper.get('[data-testid="history-clear"]').attributes('disabled')).toBeDefined()
    expect(row('bad').findAll('button').every(b => b.attributes('disabled') !== undefined)).toBe(true)
    expect(row('ok').findAll('button').every(b => b.attributes('disabled') === undefined)).toBe(true)
    removal.resolve(null)
    await flushPromises()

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

describe('HistoryView, the error of its actions', () => {
  const files = [
    makeJob({ id: 'a', status: 'completed', outputPath: '/d/a.mp4', createdAt: 1 }),
    makeJob({ id: 'b', status: 'completed', outputPath: '/d/b.mp4', createdAt: 2 }),
    makeJob({ id: 'c', status: 'completed', outputPath: '/d/c.mp4', createdAt: 3 }),
  ]
  const gone = { code: 'path_missing', message: '文件或目录不存在', detail: '/d/b.mp4' }
  const box = () => wrapper.find('[data-testid="history-action-error"]')
  const reveal = async (id: string) => {
    await row(id).get('[data-action="reveal"]').trigger('click')
    await flushPromises()
  }

  it('shows in the slot below the list, which stands as it is before the error comes and after it goes', async () => {
    fake.handle('reveal_path', ({ path }) => path === '/d/b.mp4' ? Promise.reject(gone) : null)
    await show(files)
    const list = wrapper.get('[data-testid="history-list"]').element
    const slot = wrapper.get('[data-testid="error-slot"]').element
    expect(list.nextElementSibling).toBe(slot)
    expect(slot.children).toHaveLength(0)

    await reveal('b')
    expect(box().text()).toContain('文件或目录不存在')
    expect(box().element.parentElement).toBe(slot)
    await reveal('a')
    expect(box().exists()).toBe(false)
    // The same list and the same slot throughout: only the slot's content changed.
    expect(wrapper.get('[data-testid="history-list"]').element).toBe(list)
    expect(wrapper.get('[data-testid="error-slot"]').element).toBe(slot)
  })

  it('a failure stays while an action started before it ends well, and goes when one started after it does', async () => {
    const first = deferred<null>()
    fake.handle('reveal_path', ({ path }) => path === '/d/a.mp4' ? first.promise : path === '/d/b.mp4' ? Promise.reject(gone) : null)
    await show(files)
    await reveal('a')
    await reveal('b')
    expect(box().text()).toContain('文件或目录不存在')
    first.resolve(null)
    await flushPromises()
    expect(box().text()).toContain('文件或目录不存在')
    await reveal('c')
    expect(box().exists()).toBe(false)
  })
})

describe('HistoryView, the keyboard after an action', () => {
  const one = makeJob({ id: 'one', status: 'completed', outputPath: '/d/1.mp4', createdAt: 1 })
  const two = makeJob({ id: 'two', status: 'failed', createdAt: 2 })
  const queued = (job: Job) => () => ({ ...job, status: 'queued', createdAt: 9 })
  const refused = () => Promise.reject({ code: 'job_not_retryable', message: '当前任务状态不能重试', detail: null })
  // As in the queue: the pressed button while it does the same to the same
  // job, else the card at its row's place, else the list or the empty box.
  const cases: { name: string, jobs: Job[], press: [string, string] | string, answer: () => unknown, rested: Place, again: string[] }[] = [
    { name: '打开文件: the same button', jobs: [one, two], press: ['one', 'reveal'], answer: () => null, rested: { job: 'one', action: 'reveal' }, again: ['reveal_path'] },
    { name: '重新下载: the card of the record now in its place', jobs: [one, two], press: ['one', 'retry'], answer: queued(one), rested: { card: 'two' }, again: [] },
    { name: '重新下载 of the last record: the card before it', jobs: [one, two], press: ['two', 'retry'], answer: queued(two), rested: { card: 'one' }, again: [] },
    { name: '重新下载 refused: the same button', jobs: [one, two], press: ['one', 'retry'], answer: refused, rested: { job: 'one', action: 'retry' }, again: ['retry_job'] },
    { name: '删除记录: the card of the next record', jobs: [one, two], press: ['one', 'remove'], answer: () => null, rested: { card: 'two' }, again: [] },
    { name: '删文件 of the only record: the empty box', jobs: [one], press: ['one', 'removeWithFile'], answer: () => null, rested: { testid: 'history-empty' }, again: [] },
    { name: '清除全部历史: the empty box, not a chip', jobs: [one, two, makeJob({ id: 'run', status: 'downloading', createdAt: 3 })], press: 'history-clear', answer: () => null, rested: { testid: 'history-empty' }, again: [] },
  ]

  it.each(cases)('$name', async ({ jobs, press, answer, rested, again }) => {
    await show(jobs, document.body)
    const button = wrapper.get(typeof press === 'string' ? `[data-testid="${press}"]` : `[data-job-id="${press[0]}"] [data-action="${press[1]}"]`)
    expect(await pressTwice(fake, button.element as HTMLButtonElement, answer)).toEqual({ rested, again })
  })
})

describe('HistoryView, a long list', () => {
  // Rows of 90 px: seven in the 600 px window and a few beyond each end.
  let restoreHeight: () => void
  beforeEach(() => {
    const saved = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')!
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', { configurable: true, get: () => 90 })
    restoreHeight = () => Object.defineProperty(HTMLElement.prototype, 'offsetHeight', saved)
  })
  afterEach(() => restoreHeight())

  // Every third failed, every fifth with a picture, most with a file.
  const long = Array.from({ length: 300 }, (_, i) => makeJob({
    id: `j${i}`,
    title: `视频 ${i}`,
    createdAt: i,
    status: i % 3 === 0 ? 'failed' : 'completed',
    error: i % 3 === 0 ? { code: 'http_404', message: `错误 ${i}`, detail: null } : null,
    outputPath: i % 3 === 0 || i % 7 === 0 ? null : `/d/${i}.mp4`,
    thumbnail: i % 5 === 0 ? `https://i.example.test/${i}.jpg` : null,
  }))

  const list = () => wrapper.get('[data-testid="history-list"]').element as HTMLElement
  const slots = () => [...list().querySelectorAll<HTMLElement>('[data-index]')]

  // What each shown row says against the job at its place in the list.
  function expectRowsMatchTheirJobs() {
    const shown = slots()
    expect(shown.length).toBeGreaterThan(7)
    for (const slot of shown) {
      const job = long[Number(slot.dataset.index)]!
      const row = slot.querySelector<HTMLElement>('[data-testid="history-row"]')!
      expect(row.dataset.jobId).toBe(job.id)
      expect(row.querySelector('[data-testid="job-title"]')!.textContent!.trim()).toBe(job.title)
      expect(row.querySelector('[data-testid="job-badge"]')!.textContent).toBe(job.status === 'failed' ? '失败' : '已完成')
      expect(row.querySelector('[data-testid="job-meta"]')!.textContent!.includes('错误')).toBe(job.error !== null)
      expect([...row.querySelectorAll<HTMLElement>('button[data-action]')].map(b => b.dataset.action))
        .toEqual(job.outputPath ? ['reveal', 'retry', 'remove', 'removeWithFile'] : ['retry', 'remove'])
      expect(row.querySelector('img')?.getAttribute('src') ?? null).toBe(job.thumbnail)
    }
  }

  async function scrollTo(top: number) {
    list().scrollTop = top
    list().dispatchEvent(new Event('scroll'))
    await flushPromises()
  }

  it('shows each job in its own row at every place while scrolling; focus does not follow a reused row', async () => {
    fake.handle('get_thumbnail', () => null)
    // In the document, so that a button can hold the focus.
    await show(long, document.body)
    expectRowsMatchTheirJobs()
    const placeOf = new Map(slots().map(s => [s, s.dataset.index]))
    let reused = 0
    const retry = wrapper.get('[data-job-id="j1"] [data-action="retry"]').element as HTMLElement
    retry.focus()
    expect(document.activeElement).toBe(retry)

    // A jump far down (every row element is reused where it stands), back,
    // a step of a row and a half, a screenful, and back to the top.
    for (const top of [9000, 0, 135, 735, 0]) {
      await scrollTo(top)
      expectRowsMatchTheirJobs()
      for (const s of slots()) {
        reused += placeOf.has(s) && placeOf.get(s) !== s.dataset.index ? 1 : 0
        placeOf.set(s, s.dataset.index)
      }
      const focusedRow = (document.activeElement as HTMLElement).closest<HTMLElement>('[data-testid="history-row"]')
      expect(focusedRow === null || focusedRow.dataset.jobId === 'j1').toBe(true)
    }
    // The list did reuse its row elements for other jobs.
    expect(reused).toBeGreaterThan(0)
  })
})

describe('HistoryView, older jobs ending while the user aims', () => {
  let restoreLayout: () => void
  beforeEach(() => {
    restoreLayout = stubRowLayout()
  })
  afterEach(() => restoreLayout())

  // Thirty records, newer than the playlist's jobs that are still running.
  const records = Array.from({ length: 30 }, (_, i) => makeJob({ id: `r${i}`, status: 'completed', outputPath: `/d/${i}.mp4`, createdAt: 100 + i }))
  const running = Array.from({ length: 5 }, (_, i) => makeJob({ id: `p${i}`, status: 'downloading', createdAt: 10 + i }))
  const list = () => wrapper.get('[data-testid="history-list"]').element as HTMLElement
  const topOf = (id: string) => row(id).element.getBoundingClientRect().top
  const ended = (id: string) => {
    const store = useJobStore()
    store.jobs = store.jobs.map(j => j.id === id ? { ...j, status: 'completed' as const, outputPath: `/d/${id}.mp4` } : j)
  }
  function clickOn(id: string, action: string) {
    const button = row(id).get(`[data-action="${action}"]`).element
    button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail: 1 }))
    button.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, detail: 1 }))
    button.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1 }))
  }

  // Where the pointer rests: over the record `id`, or outside the list.
  const cases = [
    { name: 'the pointer over a record', pointer: 'r14' as string | null },
    { name: 'the pointer away from the list', pointer: null },
  ]

  it.each(cases)('with $name, the records in view stay where they are and a click acts at once', async ({ pointer }) => {
    fake.handle('remove_job', () => null)
    vi.useFakeTimers({ toFake: ['performance'] })
    await show([...running, ...records], document.body)
    list().scrollTop = 900
    list().dispatchEvent(new Event('scroll'))
    await flushPromises()
    if (pointer)
      list().dispatchEvent(new PointerEvent('pointermove', { clientY: topOf(pointer) + 40 }))
    const before = ['r10', 'r12', 'r14', 'r16'].map(topOf)
    for (const [n, id] of ['p0', 'p3', 'p1'].entries()) {
      vi.advanceTimersByTime(900)
      ended(id)
      await flushPromises()
      // Each joins above the records in view: the list scrolls down by a row.
      expect(list().scrollTop).toBe(900 + 90 * (n + 1))
      expect(['r10', 'r12', 'r14', 'r16'].map(topOf)).toEqual(before)
    }
    clickOn('r14', 'removeWithFile')
    await flushPromises()
    expect(fake.invoked('remove_job')).toEqual([{ id: 'r14', deleteFile: true }])
  })

  // At 900 px the window shows r10 to r16, r10 at its top.
  it.each([
    { name: 'in the middle of the window', gone: 'r12', next: 'r13', above: ['r10', 'r11'] },
    { name: 'at the top of the window', gone: 'r10', next: 'r11', above: [] },
  ])('the record under the pointer removed $name: the next one takes its place, those above stay', async ({ gone, next, above }) => {
    await show([...records], document.body)
    list().scrollTop = 900
    list().dispatchEvent(new Event('scroll'))
    await flushPromises()
    list().dispatchEvent(new PointerEvent('pointermove', { clientY: topOf(gone) + 40 }))
    const [place, ...aboveTops] = [gone, ...above].map(topOf)
    useJobStore().jobs = useJobStore().jobs.filter(j => j.id !== gone)
    await flushPromises()
    expect(topOf(next)).toBe(place)
    expect(above.map(topOf)).toEqual(aboveTops)
  })

  it('a record that leaves above the records in view moves none of them either', async () => {
    fake.handle('remove_job', () => null)
    await show([...records], document.body)
    list().scrollTop = 900
    list().dispatchEvent(new Event('scroll'))
    await flushPromises()
    const before = ['r10', 'r12', 'r14'].map(topOf)
    useJobStore().jobs = useJobStore().jobs.filter(j => j.id !== 'r2')
    await flushPromises()
    expect(list().scrollTop).toBe(810)
    expect(['r10', 'r12', 'r14'].map(topOf)).toEqual(before)
  })
})

describe('HistoryView, the user\'s own moves', () => {
  let restoreLayout: () => void
  beforeEach(() => {
    restoreLayout = stubRowLayout()
  })
  afterEach(() => restoreLayout())

  const list = () => wrapper.get('[data-testid="history-list"]').element as HTMLElement
  const topOf = (id: string) => row(id).element.getBoundingClientRect().top
  // Twelve 已完成 and twelve 已中断 records, taking turns.
  const mixed = Array.from({ length: 24 }, (_, i) => makeJob({
    id: `${i % 2 ? 'x' : 'c'}${i >> 1}`,
    status: i % 2 ? 'interrupted' : 'completed',
    outputPath: `/d/${i}.mp4`,
    createdAt: i,
  }))

  it('after a switch between chips of equal counts each row carries its record, a click acts at once, and the records in view stay when one above leaves', async () => {
    fake.handle('remove_job', () => null)
    vi.useFakeTimers({ toFake: ['performance'] })
    await show(mixed, document.body)
    await chip('completed').trigger('click')
    await chip('interrupted').trigger('click')
    list().scrollTop = 400
    list().dispatchEvent(new Event('scroll'))
    await flushPromises()
    const boxes = [...list().querySelectorAll<HTMLElement>('[data-index]')]
    expect(boxes.length).toBeGreaterThan(7)
    for (const box of boxes)
      expect(box.dataset.key).toBe(box.querySelector<HTMLElement>('[data-job-id]')!.dataset.jobId)

    const before = ['x5', 'x6', 'x7'].map(topOf)
    useJobStore().jobs = useJobStore().jobs.filter(j => j.id !== 'x0')
    await flushPromises()
    expect(list().scrollTop).toBe(310)
    expect(['x5', 'x6', 'x7'].map(topOf)).toEqual(before)

    // Opening the view, the chips and the scroll were the user's: a record
    // that did not move acts at once.
    const button = row('x6').get('[data-action="remove"]').element
    button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail: 1 }))
    button.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1 }))
    await flushPromises()
    expect(fake.invoked('remove_job')).toEqual([{ id: 'x6', deleteFile: false }])
  })
})

describe('HistoryView, a double click', () => {
  // Three records with files: every row has 删文件 in the same place.
  const three = ['one', 'two', 'three'].map((id, i) => makeJob({ id, status: 'completed', outputPath: `/d/${id}.mp4`, createdAt: i + 1 }))
  const commandOf: Record<string, string> = { removeWithFile: 'remove_job', remove: 'remove_job', retry: 'retry_job' }
  const cases = (['removeWithFile', 'remove', 'retry'] as const).flatMap(action => [
    { name: `${action}: the second click of the double click`, action, second: 2 },
    { name: `${action}: a single click just after the rows moved`, action, second: 1 },
  ])

  let restoreLayout: () => void
  beforeEach(() => {
    restoreLayout = stubRowLayout()
  })
  afterEach(() => restoreLayout())

  it.each(cases)('$name acts on no other record, and says why', async ({ action, second }) => {
    fake.handle('remove_job', () => null)
    fake.handle('retry_job', ({ id }) => ({ ...three.find(j => j.id === id)!, status: 'queued', createdAt: 9 }))
    vi.useFakeTimers({ toFake: ['performance', 'setTimeout', 'clearTimeout'] })
    await show(three, document.body)
    // The rows have stood still since they were shown.
    vi.advanceTimersByTime(ROW_SETTLE_MS)
    for (const detail of [1, second]) {
      // Where the pointer is: the button at the first row's place, whichever record's it now is.
      const button = wrapper.get(`[data-index="0"] [data-action="${action}"]`).element as HTMLButtonElement
      button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail }))
      button.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, detail }))
      button.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }))
      await flushPromises()
    }
    expect(shownIds()).toEqual(['two', 'three'])
    expect(wrapper.get('[data-index="0"] [data-testid="history-row"]').attributes('data-job-id')).toBe('two')
    expect(fake.invoked(commandOf[action]!)).toEqual([action === 'retry' ? { id: 'one' } : { id: 'one', deleteFile: action === 'removeWithFile' }])
    // The record that slid under the pointer says that the list changed, and so does the live region.
    expect(row('two').find('[data-testid="click-refused"]').text()).toBe('列表刚有变动，这次点击未执行')
    vi.advanceTimersByTime(100)
    await flushPromises()
    expect(wrapper.get('[data-testid="click-refused-live"]').text()).toBe('列表刚有变动，这次点击未执行')
    vi.advanceTimersByTime(REFUSED_NOTICE_MS)
    await flushPromises()
    expect(wrapper.find('[data-testid="click-refused"]').exists()).toBe(false)
    expect(wrapper.get('[data-testid="click-refused-live"]').text()).toBe('')
  })
})

describe('HistoryView, the ring after a slow action', () => {
  // The engine forgets, over a slow action, that a key pressed it: the focus
  // moved afterwards says itself whether it shows the ring, as the button did.
  const cases = [
    { name: 'pressed from the keyboard: the card shows the ring', keyboard: true, ring: true },
    { name: 'pressed with the pointer: no ring', keyboard: false, ring: false },
  ]

  it.each(cases)('$name', async ({ keyboard, ring }) => {
    const removal = deferred<null>()
    fake.handle('remove_job', () => removal.promise)
    await show([
      makeJob({ id: 'one', status: 'completed', outputPath: '/d/1.mp4', createdAt: 1 }),
      makeJob({ id: 'two', status: 'completed', outputPath: '/d/2.mp4', createdAt: 2 }),
    ], document.body)
    const focused: { element: Element, options: FocusOptions | undefined }[] = []
    const focus = HTMLElement.prototype.focus
    vi.spyOn(HTMLElement.prototype, 'focus').mockImplementation(function (this: HTMLElement, options?: FocusOptions) {
      focused.push({ element: this, options })
      focus.call(this, options)
    })
    const button = row('one').get('[data-action="removeWithFile"]').element as HTMLButtonElement
    if (keyboard)
      button.focus()
    button.click()
    await flushPromises()
    // The button was disabled while its record's action ran: the window drops its focus.
    button.blur()
    removal.resolve(null)
    await flushPromises()
    expect(document.activeElement).toBe(row('two').element)
    expect(focused.at(-1)).toEqual({ element: row('two').element, options: { focusVisible: ring } })
  })
})
