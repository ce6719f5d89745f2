import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { Job } from '../../src/api/types'
import { CLEAR_BUSY_ID, useJobStore } from '../../src/stores/job'
import { deferred, installFakeBridge, removeBridge, type FakeBridge } from '../support/fakeBridge'
import { makeJob } from '../support/records'

const ids = (jobs: Job[]) => jobs.map(j => j.id)

beforeEach(() => setActivePinia(createPinia()))
afterEach(removeBridge)

async function listeningStore(fake: FakeBridge, initial: Job[] = []) {
  fake.handle('list_jobs', () => initial)
  const store = useJobStore()
  await store.initListeners()
  await store.refreshJobs()
  return store
}

describe('job list', () => {
  it('upserts events by id and keeps creation order', async () => {
    const fake = installFakeBridge()
    const store = await listeningStore(fake, [
      makeJob({ id: 'b', createdAt: 20 }),
      makeJob({ id: 'a', createdAt: 10 }),
    ])
    expect(ids(store.jobs)).toEqual(['a', 'b'])

    fake.emit('job:added', makeJob({ id: 'c', createdAt: 15 }))
    fake.emit('job:updated', makeJob({ id: 'a', createdAt: 10, status: 'downloading' }))
    expect(ids(store.jobs)).toEqual(['a', 'c', 'b'])
    expect(store.jobs[0]!.status).toBe('downloading')

    // A retried job comes back with a new creation time and moves to the end.
    fake.emit('job:updated', makeJob({ id: 'a', createdAt: 30, status: 'queued' }))
    expect(ids(store.jobs)).toEqual(['c', 'b', 'a'])

    fake.emit('job:removed', { id: 'c' })
    expect(ids(store.jobs)).toEqual(['b', 'a'])
  })

  it('keeps the relative order of jobs created in the same millisecond', async () => {
    const fake = installFakeBridge()
    const store = await listeningStore(fake)
    for (const id of ['x', 'y', 'z'])
      fake.emit('job:added', makeJob({ id, createdAt: 5 }))
    fake.emit('job:updated', makeJob({ id: 'y', createdAt: 5, status: 'starting' }))
    expect(ids(store.jobs)).toEqual(['x', 'y', 'z'])
  })

  it('counts active, waiting and finished jobs', async () => {
    const statuses = ['queued', 'queued', 'starting', 'downloading', 'postprocessing', 'completed', 'failed', 'cancelled', 'interrupted'] as const
    const fake = installFakeBridge()
    const store = await listeningStore(fake, statuses.map((status, i) => makeJob({ id: `j${i}`, status, createdAt: i })))
    expect([store.activeCount, store.waitingCount, store.finishedCount, store.queueCount]).toEqual([3, 2, 4, 5])
  })

  it('reloads the whole list when jobs:cleared arrives', async () => {
    const fake = installFakeBridge()
    const store = await listeningStore(fake, [makeJob({ id: 'a' })])
    fake.handle('list_jobs', () => [makeJob({ id: 'fresh' })])
    fake.emit('jobs:cleared', { count: 3 })
    await flushPromises()
    expect(fake.invoked('list_jobs')).toEqual([{ statuses: null }, { statuses: null }])
    expect(ids(store.jobs)).toEqual(['fresh'])
  })

  it('keeps the list and reports a failed reload', async () => {
    const fake = installFakeBridge()
    const store = await listeningStore(fake, [makeJob({ id: 'a' })])
    fake.handle('list_jobs', () => { throw { code: 'db_error', message: '本地数据库操作失败', detail: null } })
    await store.refreshJobs()
    expect(ids(store.jobs)).toEqual(['a'])
    expect(store.queueError?.code).toBe('db_error')
  })
})

describe('job event subscriptions', () => {
  it('subscribes once, in order, and ends all four on dispose', async () => {
    const fake = installFakeBridge()
    const store = useJobStore()
    await store.initListeners()
    await store.initListeners()
    expect(fake.calls).toEqual(['listen:job:added', 'listen:job:updated', 'listen:job:removed', 'listen:jobs:cleared'])

    store.dispose()
    expect(['job:added', 'job:updated', 'job:removed', 'jobs:cleared'].map(fake.listenerCount)).toEqual([0, 0, 0, 0])
  })

  it('ends subscriptions that the shell confirms after dispose', async () => {
    const fake = installFakeBridge()
    const store = useJobStore()
    const subscribing = store.initListeners()
    store.dispose()
    await subscribing
    expect(fake.listenerCount('job:added')).toBe(0)
  })

  it('after a refused subscription keeps none and tries all four again', async () => {
    const fake = installFakeBridge()
    fake.refuseListen.add('job:removed')
    const store = useJobStore()
    await store.initListeners()
    expect(fake.listenerCount('job:added')).toBe(0)

    fake.refuseListen.clear()
    await store.initListeners()
    expect(['job:added', 'job:updated', 'job:removed', 'jobs:cleared'].map(fake.listenerCount)).toEqual([1, 1, 1, 1])
  })
})

describe('job actions', () => {
  it('clears finished jobs locally, marks the clear as busy and reloads on the event', async () => {
    const fake = installFakeBridge()
    const store = await listeningStore(fake, [
      makeJob({ id: 'done', status: 'completed', createdAt: 1 }),
      makeJob({ id: 'run', status: 'downloading', createdAt: 2 }),
      makeJob({ id: 'bad', status: 'failed', createdAt: 3 }),
    ])
    const answer = deferred<null>()
    fake.handle('clear_finished', () => answer.promise)

    const clearing = store.clearFinishedJobs()
    expect(store.busyId).toBe(CLEAR_BUSY_ID)
    answer.resolve(null)
    await clearing
    expect(ids(store.jobs)).toEqual(['run'])
    expect(store.busyId).toBeNull()
    expect(fake.invoked('clear_finished')).toEqual([{ deleteFiles: false }])

    fake.handle('list_jobs', () => [makeJob({ id: 'run', status: 'downloading', createdAt: 2 })])
    fake.emit('jobs:cleared', { count: 2 })
    await flushPromises()
    expect(fake.invoked('list_jobs')).toHaveLength(2)
  })

  it('leaves every job in place when clearing fails', async () => {
    const fake = installFakeBridge()
    const store = await listeningStore(fake, [makeJob({ id: 'done', status: 'completed' })])
    fake.handle('clear_finished', () => { throw { code: 'db_error', message: '本地数据库操作失败', detail: null } })
    expect((await store.clearFinishedJobs())?.code).toBe('db_error')
    expect(ids(store.jobs)).toEqual(['done'])
    expect(store.busyId).toBeNull()
  })

  it('upserts the job that cancel and retry answer with', async () => {
    const fake = installFakeBridge({
      cancel_job: ({ id }) => makeJob({ id: id as string, status: 'cancelled', createdAt: 1 }),
      retry_job: ({ id }) => makeJob({ id: id as string, status: 'queued', createdAt: 9 }),
    })
    const store = await listeningStore(fake, [makeJob({ id: 'a', createdAt: 1 }), makeJob({ id: 'b', createdAt: 2 })])
    await store.cancel('a')
    expect(store.jobs[0]).toMatchObject({ id: 'a', status: 'cancelled' })
    await store.retry('a')
    expect(ids(store.jobs)).toEqual(['b', 'a'])
  })

  it('keeps a job whose removal was refused', async () => {
    const fake = installFakeBridge({
      remove_job: () => { throw { code: 'job_active', message: '任务正在下载，请先取消后再删除', detail: null } },
    })
    const store = await listeningStore(fake, [makeJob({ id: 'a', status: 'downloading' })])
    const failure = await store.remove('a', true)
    expect(fake.invoked('remove_job')).toEqual([{ id: 'a', deleteFile: true }])
    expect(ids(store.jobs)).toEqual(['a'])
    expect(failure?.message).toBe('任务正在下载，请先取消后再删除')
  })

  it('adds enqueued jobs once even when job:added arrives as well', async () => {
    const stored = [makeJob({ id: 'p1', createdAt: 1 }), makeJob({ id: 'p2', createdAt: 2 })]
    const fake = installFakeBridge({ enqueue_jobs: () => stored })
    const store = await listeningStore(fake)
    stored.forEach(job => fake.emit('job:added', job))
    expect(await store.enqueueMany([{ url: 'u', preset: 'best', outputDir: '/d', options: null, title: null, uploader: null, thumbnail: null, duration: null }])).toEqual(stored)
    expect(ids(store.jobs)).toEqual(['p1', 'p2'])
    expect(store.enqueuing).toBe(false)
  })

  it('adds the job a single enqueue answers with', async () => {
    const fake = installFakeBridge({ enqueue_job: () => makeJob({ id: 'one', createdAt: 5 }) })
    const store = await listeningStore(fake, [makeJob({ id: 'old', createdAt: 1 })])
    expect(await store.enqueue({ url: 'u', preset: 'best', outputDir: '/d', options: null, title: null, uploader: null, thumbnail: null, duration: null })).toMatchObject({ id: 'one' })
    expect(ids(store.jobs)).toEqual(['old', 'one'])
  })

  it('drops the old probe result as soon as a new probe starts', async () => {
    const answer = deferred<unknown>()
    const fake = installFakeBridge({ probe_media: () => ({ id: 'first', title: 't', kind: 'video' }) })
    const store = useJobStore()
    await store.parse('https://example.test/1')
    fake.handle('probe_media', () => answer.promise)
    const parsing = store.parse('https://example.test/2')
    expect(store.media).toBeNull()
    expect(store.parsing).toBe(true)
    answer.resolve({ id: 'second', title: 't', kind: 'video' })
    await parsing
    expect(store.media).toMatchObject({ id: 'second' })
  })

  it.each([
    ['reveal_path', 'reveal'],
    ['reveal_job_log', 'revealLog'],
  ] as const)('answers with the error of a failed %s, and keeps none', async (cmd, action) => {
    installFakeBridge({ [cmd]: () => { throw { code: 'path_missing', message: '文件或目录不存在', detail: '/x' } } })
    const store = useJobStore()
    expect(await store[action]('/x')).toEqual({ code: 'path_missing', message: '文件或目录不存在', detail: '/x' })
    // Not the enqueue's error, which the new-download view shows.
    expect(store.actionError).toBeNull()
  })

  it('keeps the enqueue\'s error apart from a job action\'s', async () => {
    installFakeBridge({
      enqueue_job: () => { throw { code: 'invalid_output_dir', message: '下载目录不可用', detail: null } },
      reveal_job_log: () => undefined,
    })
    const store = useJobStore()
    await store.enqueue({ url: 'u', preset: 'best', outputDir: '/d', options: null, title: null, uploader: null, thumbnail: null, duration: null })
    expect(await store.revealLog('a')).toBeNull()
    expect(store.actionError?.code).toBe('invalid_output_dir')
  })

  it('keeps the probe error and clears it with the next probe', async () => {
    const fake = installFakeBridge()
    fake.handle('probe_media', () => { throw 'Command probe_media not allowed' })
    const store = useJobStore()
    await store.parse('https://example.test/v')
    expect(store.parseError).toEqual({ code: 'unknown', message: 'Command probe_media not allowed', detail: null })
    expect(store.media).toBeNull()

    fake.handle('probe_media', () => ({ id: 'v', title: 't', kind: 'video' }))
    await store.parse('https://example.test/v')
    expect(store.parseError).toBeNull()
    expect(store.media).toMatchObject({ id: 'v' })
  })
})
