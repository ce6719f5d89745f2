import type { Job, JobStatus } from '../api/types'

export const ACTIVE_STATUSES: readonly JobStatus[] = ['starting', 'downloading', 'postprocessing']
export const FINISHED_STATUSES: readonly JobStatus[] = ['completed', 'failed', 'cancelled', 'interrupted']

export const isActive = (job: Job) => ACTIVE_STATUSES.includes(job.status)
export const isWaiting = (job: Job) => job.status === 'queued'
export const isFinished = (job: Job) => FINISHED_STATUSES.includes(job.status)
