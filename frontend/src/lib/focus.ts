import { nextTick } from 'vue'

/** Nothing, or only the page itself, holds the keyboard focus. */
export function focusIsLost(): boolean {
  const active = document.activeElement
  return active === null || active === document.body || active === document.documentElement
}

type Candidate = HTMLElement | null | undefined

function focusable(element: Candidate): element is HTMLElement {
  return !!element && element.isConnected && !(element as HTMLButtonElement).disabled
}

/**
 * After an action has re-rendered the page: a control that was disabled
 * while the action ran, or removed by it, dropped the keyboard focus to the
 * body, and the next Tab would start again at the top. When nothing else
 * took the focus meanwhile, it goes to the first candidate that is on the
 * page and enabled (each may be given as a function, read after rendering).
 */
export async function refocus(...candidates: (Candidate | (() => Candidate))[]): Promise<void> {
  await nextTick()
  if (!focusIsLost())
    return
  for (const candidate of candidates) {
    const element = typeof candidate === 'function' ? candidate() : candidate
    if (focusable(element)) {
      element.focus()
      return
    }
  }
}

/** The first enabled action button of the job row `id` under `root`, when that row is rendered. */
export function rowAction(root: HTMLElement | null, id: string | undefined): HTMLElement | null {
  if (!root || id === undefined)
    return null
  return root.querySelector<HTMLElement>(`[data-job-id="${CSS.escape(id)}"] button[data-action]:not(:disabled)`)
}

/** The card of the job row `id` under `root`, when that row is rendered. */
export function rowCard(root: HTMLElement | null, id: string | undefined): HTMLElement | null {
  if (!root || id === undefined)
    return null
  return root.querySelector<HTMLElement>(`[data-job-id="${CSS.escape(id)}"]`)
}

/**
 * Where the keyboard goes after an action on a row of a job list: the same
 * row's buttons when the row is still there. A row the action removed gives
 * its place to the next job, whose buttons act on that job: the keyboard
 * goes to the card that now takes the place (else the one before it, else
 * `fallback`), where Enter does nothing, and Tab leads on to its buttons.
 */
export function refocusRow(
  root: HTMLElement | null,
  id: string,
  neighbours: () => (string | undefined)[],
  fallback?: () => Candidate,
): Promise<void> {
  return refocus(() => rowAction(root, id), ...neighbours().map(other => () => rowCard(root, other)), ...(fallback ? [fallback] : []))
}

/**
 * Rows of a virtualised job list are kept by position: when a job leaves
 * the list, its row's elements show the next job. A button that keeps the
 * keyboard that way would act on that job at the next Enter (or key repeat)
 * without the user choosing it: whenever the row holding the focus starts
 * showing another job, the focus goes to that row's card instead, where
 * Enter does nothing. Returns the function that stops watching.
 */
export function keepFocusWithItsJob(root: HTMLElement): () => void {
  let focusedJob: string | undefined
  const rowOf = (element: Element | null) => element?.closest<HTMLElement>('[data-job-id]') ?? null
  const onFocusIn = (event: FocusEvent) => {
    focusedJob = rowOf(event.target as Element | null)?.dataset.jobId
  }
  const observer = new MutationObserver(() => {
    const active = document.activeElement
    if (!(active instanceof HTMLElement) || !root.contains(active))
      return
    const row = rowOf(active)
    if (!row || row.dataset.jobId === focusedJob)
      return
    focusedJob = row.dataset.jobId
    if (row !== active)
      row.focus()
  })
  root.addEventListener('focusin', onFocusIn)
  observer.observe(root, { subtree: true, attributes: true, attributeFilter: ['data-job-id'] })
  return () => {
    root.removeEventListener('focusin', onFocusIn)
    observer.disconnect()
  }
}

type Disableable = HTMLElement & { disabled: boolean }

const isDisabledControl = (element: EventTarget | null): element is Disableable =>
  element instanceof HTMLElement && 'disabled' in element && (element as Disableable).disabled

/** The job whose row holds `element`, if any. */
const jobOf = (element: Element): string | undefined => element.closest<HTMLElement>('[data-job-id]')?.dataset.jobId

/**
 * A control that is disabled while its work runs (检查更新, 安装, 解析)
 * loses the keyboard focus to the body once the engine notices; this gives
 * it back when the control is enabled again and nothing else has taken the
 * focus meanwhile. A job row's button is given back only while its row still
 * shows the same job: the rows are kept by position, so the button of a row
 * whose job left (删除记录) now acts on the next job. Returns the function
 * that stops watching.
 */
export function keepFocusAcrossDisabling(root: HTMLElement = document.body): () => void {
  let dropped: Disableable | null = null
  let droppedJob: string | undefined
  const onFocusOut = (event: FocusEvent) => {
    dropped = event.relatedTarget === null && isDisabledControl(event.target) ? event.target : null
    droppedJob = dropped ? jobOf(dropped) : undefined
  }
  const onFocusIn = () => {
    dropped = null
  }
  const observer = new MutationObserver(() => {
    if (!dropped || dropped.disabled)
      return
    const control = dropped
    dropped = null
    if (control.isConnected && focusIsLost() && jobOf(control) === droppedJob)
      control.focus()
  })
  root.addEventListener('focusout', onFocusOut)
  root.addEventListener('focusin', onFocusIn)
  observer.observe(root, { subtree: true, attributes: true, attributeFilter: ['disabled'] })
  return () => {
    root.removeEventListener('focusout', onFocusOut)
    root.removeEventListener('focusin', onFocusIn)
    observer.disconnect()
  }
}
