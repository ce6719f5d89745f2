// The history's chips, counts and row contents: pure functions of the job list.
import type { Job, JobStatus } from '../api/types'
import { formatDateTime, formatDuration } from './format'
import { isFinished } from './jobStatus'
import { presetLabel } from './jobDisplay'

export type HistoryChip = 'all' | 'completed' | 'failed' | 'interrupted'

export const HISTORY_CHIPS: readonly { key: HistoryChip, label: string, statuses: readonly JobStatus[] }[] = [
  { key: 'all', label: '全部', statuses: ['completed', 'failed', 'cancelled', 'interrupted'] },
  { key: 'completed', label: '已完成', statuses: ['completed'] },
  { key: 'failed', label: '失败', statuses: ['failed'] },
  { key: 'interrupted', label: '已中断', statuses: ['interrupted', 'cancelled'] },
]

export type HistoryCounts = Record<HistoryChip, number>

/** The finished jobs in the store's order and the count of every chip, in one pass. */
export function historyOf(jobs: readonly Job[]): { finished: Job[], counts: HistoryCounts } {
  const finished: Job[] = []
  const counts: HistoryCounts = { all: 0, completed: 0, failed: 0, interrupted: 0 }
  for (const job of jobs) {
    if (!isFinished(job))
      continue
    finished.push(job)
    counts.all += 1
    if (job.status === 'completed')
      counts.completed += 1
    else if (job.status === 'failed')
      counts.failed += 1
    else
      counts.interrupted += 1
  }
  return { finished, counts }
}

export function shownJobs(finished: readonly Job[], chip: HistoryChip): readonly Job[] {
  if (chip === 'all')
    return finished
  const statuses = HISTORY_CHIPS.find(c => c.key === chip)!.statuses
  return finished.filter(job => statuses.includes(job.status))
}

export const historyTime = (job: Pick<Job, 'finishedAt' | 'createdAt'>) =>
  formatDateTime(job.finishedAt || job.createdAt)

export interface MetaItem {
  text: string
  danger?: boolean
}

/** The meta line's items: preset, duration, time and the error's message. */
export function historyMeta(job: Job): MetaItem[] {
  const items: MetaItem[] = [{ text: presetLabel(job.preset) }]
  if (typeof job.duration === 'number' && Number.isFinite(job.duration) && job.duration !== 0)
    items.push({ text: `· ${formatDuration(job.duration)}` })
  items.push({ text: `· ${historyTime(job)}` })
  if (job.error)
    items.push({ text: `· ${job.error.message}`, danger: true })
  return items
}

export type HistoryAction = 'reveal' | 'retry' | 'remove' | 'removeWithFile'

export function historyActions(job: Pick<Job, 'status' | 'outputPath'>): HistoryAction[] {
  const withFile = job.status === 'completed' && !!job.outputPath
  return withFile ? ['reveal', 'retry', 'remove', 'removeWithFile'] : ['retry', 'remove']
}
