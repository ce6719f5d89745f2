import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import * as commands from '../api/commands'
import type { AppError, Job, NewJobRequest, ProbeResult } from '../api/types'
import { subscribe, type Subscription } from '../bridge/shell'
import { useAction } from '../composables/useAction'
import { toAppError } from '../lib/errors'
import { isActive, isFinished, isWaiting } from '../lib/jobStatus'

const DEFAULT_MESSAGE = '操作失败'
export const CLEAR_BUSY_ID = '__clear__'

// Array.prototype.sort is stable, so jobs created in the same millisecond keep their order.
const byCreation = (list: Job[]) => list.sort((a, b) => a.createdAt - b.createdAt)

export const useJobStore = defineStore('job', () => {
  // Replaced whole on every change and never changed in place; the history
  // can hold many thousands of jobs, so no deep proxy.
  const jobs = shallowRef<Job[]>([])
  const media = ref<ProbeResult | null>(null)
  const parsing = ref(false)
  const parseError = ref<AppError | null>(null)
  const enqueuing = ref(false)
  // The error of the last enqueue: the new-download view shows it.
  const actionError = ref<AppError | null>(null)
  const queueError = ref<AppError | null>(null)
  const busyId = ref<string | null>(null)

  const activeCount = computed(() => jobs.value.filter(isActive).length)
  const waitingCount = computed(() => jobs.value.filter(isWaiting).length)
  const finishedCount = computed(() => jobs.value.filter(isFinished).length)
  const queueCount = computed(() => activeCount.value + waitingCount.value)

  let subscriptions: Subscription[] = []
  let listening = false

  const fail = (e: unknown) => toAppError(e, DEFAULT_MESSAGE)
  const runParse = useAction(parseError, fail)
  const runAction = useAction(actionError, fail)

  function upsert(job: Job) {
    const next = [...jobs.value]
    const at = next.findIndex(j => j.id === job.id)
    // A running job sends an update per progress line: with the same creation
    // time it keeps its place, and a history of thousands needs no new sort.
    const samePlace = at >= 0 && next[at]!.createdAt === job.createdAt
    if (at >= 0)
      next[at] = job
    else
      next.push(job)
    jobs.value = samePlace ? next : byCreation(next)
  }

  function drop(id: string) {
    jobs.value = jobs.value.filter(j => j.id !== id)
  }

  async function initListeners(): Promise<void> {
    if (listening)
      return
    listening = true
    const made = [
      subscribe<Job>('job:added', upsert),
      subscribe<Job>('job:updated', upsert),
      subscribe<{ id: string }>('job:removed', payload => drop(payload.id)),
      subscribe<{ count: number }>('jobs:cleared', () => void refreshJobs()),
    ]
    subscriptions = made
    const confirmed = await Promise.all(made.map(s => s.ready))
    // A partial set would double every handler on the next attempt: end it
    // whole, unless dispose already did.
    if (subscriptions === made && !confirmed.every(Boolean)) {
      made.forEach(s => s.end())
      subscriptions = []
      listening = false
    }
  }

  async function refreshJobs() {
    try {
      jobs.value = byCreation([...(await commands.listJobs(null))])
      queueError.value = null
    }
    catch (e) {
      queueError.value = fail(e)
    }
  }

  async function parse(url: string) {
    media.value = null
    await runParse(async () => {
      media.value = await commands.probeMedia(url)
    }, parsing)
  }

  const enqueue = (request: NewJobRequest): Promise<Job | null> => runAction(async () => {
    const job = await commands.enqueueJob(request)
    upsert(job)
    return job
  }, enqueuing)

  const enqueueMany = (requests: NewJobRequest[]): Promise<Job[] | null> => runAction(async () => {
    const stored = await commands.enqueueJobs(requests)
    stored.forEach(upsert)
    return stored
  }, enqueuing)

  // The actions on a job of the lists (cancel, retry, remove, clear,
  // reveal) answer with their failure, or null: the list whose button
  // started one shows it while it stays open. Not kept here: an answer
  // that comes after the user left for the other list must not show there,
  // nor under 下载目录 with the enqueue's.
  async function runJobListAction(action: () => Promise<unknown>): Promise<AppError | null> {
    try {
      await action()
      return null
    }
    catch (e) {
      return fail(e)
    }
  }

  async function runJobAction(id: string, action: () => Promise<void>): Promise<AppError | null> {
    busyId.value = id
    try {
      return await runJobListAction(action)
    }
    finally {
      busyId.value = null
    }
  }

  const cancel = (id: string) => runJobAction(id, async () => upsert(await commands.cancelJob(id)))

  const retry = (id: string) => runJobAction(id, async () => upsert(await commands.retryJob(id)))

  const remove = (id: string, deleteFile = false) =>
    runJobAction(id, async () => {
      await commands.removeJob(id, deleteFile)
      drop(id)
    })

  // The jobs:cleared event that follows reloads the whole list.
  const clearFinishedJobs = (deleteFiles = false) =>
    runJobAction(CLEAR_BUSY_ID, async () => {
      await commands.clearFinished(deleteFiles)
      jobs.value = jobs.value.filter(j => !isFinished(j))
    })

  const reveal = (path: string) => runJobListAction(() => commands.revealPath(path))

  const revealLog = (id: string) => runJobListAction(() => commands.revealJobLog(id))

  function resetNew() {
    media.value = null
    parseError.value = null
    actionError.value = null
    parsing.value = false
  }

  function dispose() {
    subscriptions.forEach(s => s.end())
    subscriptions = []
    listening = false
  }

  return {
    jobs,
    media,
    parsing,
    parseError,
    enqueuing,
    actionError,
    queueError,
    busyId,
    activeCount,
    waitingCount,
    finishedCount,
    queueCount,
    initListeners,
    refreshJobs,
    parse,
    enqueue,
    enqueueMany,
    cancel,
    retry,
    remove,
    clearFinishedJobs,
    reveal,
    revealLog,
    resetNew,
    dispose,
  }
})
