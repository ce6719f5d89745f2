import { nextTick } from 'vue'

type Disableable = HTMLElement & { disabled: boolean }

const isDisabledControl = (element: EventTarget | null): element is Disableable =>
  element instanceof HTMLElement && 'disabled' in element && (element as Disableable).disabled

/**
 * Nothing, or only the page itself, holds the keyboard focus; or a control
 * that was disabled still does: the engine takes the focus from it only at
 * its next rendering, so an action that answered within the same frame
 * (清除已结束, which stays disabled once nothing is left to clear) would
 * otherwise find it still focused, leave it, and see it dropped to the body
 * a moment later.
 */
export function focusIsLost(): boolean {
  const active = document.activeElement
  return active === null || active === document.body || active === document.documentElement || isDisabledControl(active)
}

type Candidate = HTMLElement | null | undefined

function focusable(element: Candidate): element is HTMLElement {
  return !!element && element.isConnected && !(element as HTMLButtonElement).disabled
}

/**
 * Whether the focus ring shows on `element` (by default the focused one):
 * it was reached or pressed from the keyboard.
 */
export function ringShows(element: Element | null = document.activeElement): boolean {
  if (!element || element === document.body || element === document.documentElement)
    return false
  try {
    return element.matches(':focus-visible')
  }
  catch {
    return false // an engine that knows no :focus-visible
  }
}

/**
 * Whether focus the program moves shows its ring: `true` after a key press,
 * `false` after a pointer's, `undefined` to let the engine guess. The engine
 * guesses from the last input, and forgets a key press once an action has
 * taken a while or its control has dropped the focus: the ring vanished
 * after a slow 删文件 pressed with Enter. So whoever moves the focus after
 * an action says whether the control that started it showed the ring.
 */
export type Ring = boolean | undefined

export function focusShowing(element: HTMLElement, ring: Ring): void {
  // focusVisible is newer than TypeScript's DOM types.
  element.focus(ring === undefined ? undefined : { focusVisible: ring } as FocusOptions)
}

type Candidates = (Candidate | (() => Candidate))[]

/**
 * After an action has re-rendered the page: a control that was disabled
 * while the action ran, or removed by it, dropped the keyboard focus to the
 * body, and the next Tab would start again at the top. When nothing else
 * took the focus meanwhile, it goes to the first candidate that is on the
 * page and enabled (each may be given as a function, read after rendering),
 * with its ring as `ring` says.
 */
export async function refocusShowing(ring: Ring, ...candidates: Candidates): Promise<void> {
  await nextTick()
  if (!focusIsLost())
    return
  for (const candidate of candidates) {
    const element = typeof candidate === 'function' ? candidate() : candidate
    if (focusable(element)) {
      focusShowing(element, ring)
      return
    }
  }
}

/** As `refocusShowing`, the ring left to the engine. */
export function refocus(...candidates: Candidates): Promise<void> {
  return refocusShowing(undefined, ...candidates)
}

/** The enabled button `action` of the job row `id` under `root`, when that row is rendered. */
export function rowButton(root: HTMLElement | null, id: string | undefined, action: string): HTMLElement | null {
  if (!root || id === undefined)
    return null
  return root.querySelector<HTMLElement>(`[data-job-id="${CSS.escape(id)}"] button[data-action="${CSS.escape(action)}"]:not(:disabled)`)
}

/** The card of the job row `id` under `root`, when that row is rendered. */
export function rowCard(root: HTMLElement | null, id: string | undefined): HTMLElement | null {
  if (!root || id === undefined)
    return null
  return root.querySelector<HTMLElement>(`[data-job-id="${CSS.escape(id)}"]`)
}

/**
 * Where the keyboard goes after `action` on the row of job `id`: back to the
 * button that was pressed, while it still does the same to the same job.
 * Otherwise a second Enter would do what the user never chose: 取消 becomes
 * 重试 once the job is cancelled, and a row the action removed (or a retried
 * job moved to the end) gives its place, kept by position, to the next job.
 * The keyboard then goes to the card now at the row's place (else the one
 * before it, else `fallback`), where Enter does nothing and Tab leads on to
 * its buttons.
 */
export function refocusRow(
  root: HTMLElement | null,
  id: string,
  action: string,
  neighbours: () => (string | undefined)[],
  fallback?: () => Candidate,
  ring?: Ring,
): Promise<void> {
  return refocusShowing(ring, () => rowButton(root, id, action), ...neighbours().map(other => () => rowCard(root, other)), ...(fallback ? [fallback] : []))
}

/** What a control in a job row does: the job its row shows and its action, if it is a job's button. */
interface RowControl {
  job: string | undefined
  action: string | undefined
}

const rowOf = (element: Element | null) => element?.closest<HTMLElement>('[data-job-id]') ?? null

const controlOf = (element: Element | null): RowControl => ({
  job: rowOf(element)?.dataset.jobId,
  action: element instanceof HTMLElement ? element.dataset.action : undefined,
})

const sameControl = (a: RowControl, b: RowControl) => a.job === b.job && a.action === b.action

/**
 * Rows of a virtualised job list are kept by position: when a job leaves
 * the list, its row's elements show the next job. A button that keeps the
 * keyboard that way would act on that job at the next Enter (or key repeat)
 * without the user choosing it; so would a button whose action changed. The
 * keeper remembers the job and the action of the control that took the
 * focus, and whenever the focused control's row starts showing another job,
 * or the control another action, the focus goes to that row's card instead,
 * where Enter does nothing. Returns the function that stops watching.
 */
export function keepFocusWithItsJob(root: HTMLElement): () => void {
  let focused: RowControl = { job: undefined, action: undefined }
  const onFocusIn = (event: FocusEvent) => {
    focused = controlOf(event.target as Element | null)
  }
  const observer = new MutationObserver(() => {
    const active = document.activeElement
    if (!(active instanceof HTMLElement) || !root.contains(active))
      return
    const row = rowOf(active)
    const now = controlOf(active)
    if (!row || sameControl(now, focused))
      return
    focused = controlOf(row)
    if (row !== active)
      focusShowing(row, ringShows(active))
  })
  root.addEventListener('focusin', onFocusIn)
  observer.observe(root, { subtree: true, attributes: true, attributeFilter: ['data-job-id', 'data-action'] })
  return () => {
    root.removeEventListener('focusin', onFocusIn)
    observer.disconnect()
  }
}

/**
 * A control that is disabled while its work runs (检查更新, 安装, 解析)
 * loses the keyboard focus to the body once the engine notices; this gives
 * it back when the control is enabled again and nothing else has taken the
 * focus meanwhile. A job row's button is given back only while it still
 * stands for the same action on the same job: the rows are kept by position,
 * so the button of a row whose job left (删除记录) now acts on the next job.
 * Returns the function that stops watching.
 */
export function keepFocusAcrossDisabling(root: HTMLElement = document.body): () => void {
  let dropped: Disableable | null = null
  let droppedAs: RowControl = { job: undefined, action: undefined }
  // Whether the control that last took the focus showed its ring; it no
  // longer does once it has dropped the focus.
  let ringed = false
  let droppedRinged = false
  const onFocusOut = (event: FocusEvent) => {
    dropped = event.relatedTarget === null && isDisabledControl(event.target) ? event.target : null
    droppedAs = controlOf(dropped)
    droppedRinged = ringed
  }
  const onFocusIn = (event: FocusEvent) => {
    dropped = null
    ringed = ringShows(event.target as Element | null)
  }
  const observer = new MutationObserver(() => {
    if (!dropped || dropped.disabled)
      return
    const control = dropped
    dropped = null
    if (control.isConnected && focusIsLost() && sameControl(controlOf(control), droppedAs))
      focusShowing(control, droppedRinged)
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
