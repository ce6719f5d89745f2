// What the queue and history rows show of a job: pure functions of the record.
import type { Job, JobStatus } from '../api/types'
import { formatDuration } from './format'

export function displayTitle(job: Pick<Job, 'title' | 'url'>): string {
  return job.title?.trim() || job.url
}

const PRESET_LABELS: Record<string, string> = {
  'best': '最佳画质',
  'mp4-1080': 'MP4 1080p',
  'mp4-720': 'MP4 720p',
  'audio': '仅音频',
}
const CUSTOM_PREFIX = 'custom:'

export function presetLabel(preset: string): string {
  if (preset.startsWith(CUSTOM_PREFIX))
    return `自定义 ${preset.slice(CUSTOM_PREFIX.length)}`
  return PRESET_LABELS[preset] ?? preset
}

const STATUS_TEXTS: Record<JobStatus, string> = {
  queued: '等待中',
  starting: '准备中',
  downloading: '下载中',
  postprocessing: '后处理中',
  completed: '已完成',
  failed: '失败',
  cancelled: '已取消',
  interrupted: '已中断',
}

export const statusText = (status: JobStatus) => STATUS_TEXTS[status] ?? status

/** The stage the back end gives a job that ended because the download archive already held it. */
export const SKIPPED_STAGE = '已跳过（归档中已存在）'
export const SKIPPED_TEXT = '已跳过'

/** Completed without a download: the archive already held the item, so there is no file. */
export const isSkipped = (job: Pick<Job, 'status' | 'stage'>) =>
  job.status === 'completed' && job.stage === SKIPPED_STAGE

/** The history badge: the status, or 已跳过 for a job the archive skipped. */
export const historyBadgeText = (job: Pick<Job, 'status' | 'stage'>) =>
  isSkipped(job) ? SKIPPED_TEXT : statusText(job.status)

/** The queue badge: a downloading job's stage when it has one, else as in the history. */
export function badgeText(job: Pick<Job, 'status' | 'stage'>): string {
  if (job.status === 'downloading' && job.stage)
    return job.stage
  return historyBadgeText(job)
}

/** The note after a finished row's buttons: what became of the file. */
export function finishedNote(job: Pick<Job, 'status' | 'stage'>): { text: string, saved: boolean } | null {
  if (job.status !== 'completed')
    return null
  return isSkipped(job) ? { text: '归档中已存在，未重复下载', saved: false } : { text: '文件已保存', saved: true }
}

export type BadgeTone = 'success' | 'danger' | 'muted' | 'accent'

const TONES: Partial<Record<JobStatus, BadgeTone>> = {
  completed: 'success',
  failed: 'danger',
  starting: 'accent',
  downloading: 'accent',
  postprocessing: 'accent',
}

export const badgeTone = (status: JobStatus): BadgeTone => TONES[status] ?? 'muted'

/** The history shows only finished jobs, so no accent there. */
export function historyBadgeTone(status: JobStatus): BadgeTone {
  const tone = badgeTone(status)
  return tone === 'accent' ? 'muted' : tone
}

export const BADGE_CLASSES: Record<BadgeTone, string> = {
  success: 'text-(--success) bg-(--success)/15',
  danger: 'text-(--danger) bg-(--danger)/15',
  muted: 'text-(--text-muted) bg-(--surface-strong)',
  accent: 'text-(--accent-text) bg-(--accent-soft)',
}

function finite(value: number | null | undefined): value is number {
  return typeof value === 'number' && Number.isFinite(value)
}

export function barPercent(job: Pick<Job, 'status' | 'progress'>): number {
  const percent = job.progress?.percent
  if (job.status === 'completed' || (job.status === 'postprocessing' && !finite(percent)))
    return 100
  return Math.min(100, Math.max(0, finite(percent) ? percent : 0))
}

export const percentText = (percent: number) => `${percent.toFixed(1)}%`

const PROGRESS_STATUSES: readonly JobStatus[] = ['starting', 'downloading', 'postprocessing', 'completed']
const CANCELLABLE: readonly JobStatus[] = ['queued', 'starting', 'downloading', 'postprocessing']
const RETRYABLE: readonly JobStatus[] = ['completed', 'failed', 'cancelled', 'interrupted']
const RUNNING: readonly JobStatus[] = ['starting', 'downloading', 'postprocessing']

/** A skipped job downloaded nothing, so it shows no bar. */
export const showsProgress = (job: Pick<Job, 'status' | 'stage'>) =>
  PROGRESS_STATUSES.includes(job.status) && !isSkipped(job)

/**
 * The folder as the scheduler compares it: `.` and `..` resolved without
 * touching the disk, repeated and trailing slashes dropped.
 */
export function normalFolder(path: string): string {
  const absolute = path.startsWith('/')
  const parts: string[] = []
  for (const part of path.split('/')) {
    if (part === '' || part === '.')
      continue
    if (part !== '..')
      parts.push(part)
    else if (parts.length > 0 && parts.at(-1) !== '..')
      parts.pop()
    else if (!absolute)
      parts.push('..')
  }
  const joined = parts.join('/')
  return absolute ? `/${joined}` : joined || '.'
}

/** Two jobs with one target never run at once: the later waits for the earlier. */
const jobTarget = (job: Pick<Job, 'url' | 'outputDir'>) => `${job.url}\n${normalFolder(job.outputDir)}`

/** The targets of the jobs that run now. */
export function runningTargets(jobs: readonly Job[]): Set<string> {
  const targets = new Set<string>()
  for (const job of jobs) {
    if (RUNNING.includes(job.status))
      targets.add(jobTarget(job))
  }
  return targets
}

/** Why a queued job has not started: a job with its link and folder runs, or all slots are taken. */
export function waitingReason(job: Pick<Job, 'url' | 'outputDir'>, running: ReadonlySet<string>): string {
  return running.has(jobTarget(job)) ? '等待同一链接的任务完成' : '等待空闲槽位'
}

export type QueueAction = 'cancel' | 'retry' | 'reveal' | 'log' | 'remove'

/** The queue row's buttons, in their order, for the job's state. */
export function queueActions(job: Pick<Job, 'status' | 'outputPath'>): QueueAction[] {
  const actions: QueueAction[] = []
  if (CANCELLABLE.includes(job.status))
    actions.push('cancel')
  if (RETRYABLE.includes(job.status))
    actions.push('retry')
  if (job.status === 'completed' && job.outputPath)
    actions.push('reveal')
  if (RETRYABLE.includes(job.status))
    actions.push('log')
  if (!RUNNING.includes(job.status))
    actions.push('remove')
  return actions
}

/** The muted line under a queue row's title. */
export function queueMetaLine(job: Pick<Job, 'uploader' | 'duration' | 'preset'>): string {
  const parts = [job.uploader?.trim() || '未知作者']
  if (finite(job.duration))
    parts.push(formatDuration(job.duration))
  parts.push(presetLabel(job.preset))
  return parts.join(' · ')
}
