import { describe, expect, it } from 'vitest'
import type { JobStatus } from '../../src/api/types'
import { formatDateTime } from '../../src/lib/format'
import { historyActions, historyMeta, historyOf, shownJobs } from '../../src/lib/historyFilter'
import { makeJob } from '../support/records'

const statuses: JobStatus[] = ['completed', 'queued', 'failed', 'cancelled', 'downloading', 'interrupted', 'completed', 'starting']
const jobs = statuses.map((status, i) => makeJob({ id: `j${i}`, status, createdAt: 1000 + i }))
const ids = (list: readonly { id: string }[]) => list.map(j => j.id)

describe('history list', () => {
  it('keeps the finished jobs in store order and counts every chip', () => {
    const { finished, counts } = historyOf(jobs)
    expect(ids(finished)).toEqual(['j0', 'j2', 'j3', 'j5', 'j6'])
    expect(counts).toEqual({ all: 5, completed: 2, failed: 1, interrupted: 2 })
  })

  it.each([
    ['all', ['j0', 'j2', 'j3', 'j5', 'j6']],
    ['completed', ['j0', 'j6']],
    ['failed', ['j2']],
    // A cancelled job is filed under 已中断.
    ['interrupted', ['j3', 'j5']],
  ] as const)('chip %s shows %j', (chip, expected) => {
    expect(ids(shownJobs(historyOf(jobs).finished, chip))).toEqual(expected)
  })

  it('is empty for a chip without jobs', () => {
    const { finished } = historyOf([makeJob({ status: 'completed' })])
    expect(shownJobs(finished, 'failed')).toEqual([])
  })
})

describe('history row', () => {
  const created = new Date(2025, 2, 7, 9, 5).getTime()
  const finishedAt = new Date(2025, 2, 7, 10, 30).getTime()

  it.each([
    [{ preset: 'audio', duration: 65, finishedAt }, ['仅音频', '· 1:05', '· 2025-03-07 10:30']],
    [{ duration: 0, finishedAt: null }, ['最佳画质', '· 2025-03-07 09:05']],
    [{ duration: null, finishedAt, status: 'failed', error: { code: 'http_404', message: '资源不存在', detail: null } },
      ['最佳画质', '· 2025-03-07 10:30', '· 资源不存在']],
  ] as const)('meta items of %j', (fields, texts) => {
    const items = historyMeta(makeJob({ createdAt: created, ...fields }))
    expect(items.map(i => i.text)).toEqual(texts)
    expect(items.filter(i => i.danger).map(i => i.text)).toEqual('error' in fields ? [texts.at(-1)] : [])
  })

  it('formats the time like the date helper', () => {
    expect(historyMeta(makeJob({ finishedAt }))[1]!.text).toBe(`· ${formatDateTime(finishedAt)}`)
  })

  it.each([
    ['completed', '/d/a.mp4', ['reveal', 'retry', 'remove', 'removeWithFile']],
    // Skipped by the archive: nothing on disk to show or delete.
    ['completed', null, ['retry', 'remove']],
    ['failed', null, ['retry', 'remove']],
    ['cancelled', null, ['retry', 'remove']],
  ] as const)('%s with output %s offers %j', (status, outputPath, actions) => {
    expect(historyActions(makeJob({ status, outputPath }))).toEqual(actions)
  })
})
