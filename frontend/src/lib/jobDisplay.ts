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

/** The queue badge: a downloading job's stage when it has one, else its status. */
export function badgeText(job: Pick<Job, 'status' | 'stage'>): string {
  if (job.status === 'downloading' && job.stage)
    return job.stage
  return statusText(job.status)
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
  accent: 'text-(--accent) bg-(--accent-soft)',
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

export const showsProgress = (job: Pick<Job, 'status'>) => PROGRESS_STATUSES.includes(job.status)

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
