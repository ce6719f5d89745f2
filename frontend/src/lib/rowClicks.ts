/**
 * How long a job's row must have stood in the same place on the screen
 * after a job changed before a press on it counts: a person's time to see
 * which record is under the pointer. The rows jump when an action's answer
 * lands (a row leaves, the ones below move up, a row changes height) or
 * another job joins the list, and a click aimed at the job that was there
 * must not land on the one that took its place. 400 ms was too short: a
 * slow double click on 删文件 deleted the next record.
 */
export const ROW_SETTLE_MS = 1000

/**
 * The frames a job's change takes to land on the screen: the list renders
 * it, measures the rows it brought and scrolls to keep the rows in view
 * where they were. Counted in frames, not ms: a loaded machine draws late.
 */
export const LANDING_FRAMES = 3

/** A press on a job row's button: the job its row showed, the button's action, and when. */
interface Press {
  job: string | undefined
  action: string | undefined
  at: number
}

/** Where a row's box stands on the screen, and its size: top, left, width, height in px. */
export type PlaceOf = (box: Element) => readonly number[]

// Less than this is no move: a list that scrolls to keep its rows in place
// lands on whole pixels, its rows' heights need not.
const SAME_PLACE_PX = 2

const near = (a: number | undefined, b: number | undefined) => a !== undefined && b !== undefined && Math.abs(a - b) < SAME_PLACE_PX

const samePlace = (a: readonly number[], b: readonly number[]) =>
  a.length === b.length && a.every((value, i) => near(value, b[i]))

// Only a record's content makes its row taller or shorter at the same width:
// a window made narrower or wider changes the width too.
const grewInPlace = (a: readonly number[], b: readonly number[]) =>
  a.length === 4 && b.length === 4 && near(a[2], b[2]) && !near(a[3], b[3])

const rowButtonOf = (target: EventTarget | null) =>
  target instanceof Element ? target.closest<HTMLElement>('[data-job-id] button[data-action]') : null

// The box that moves with a row: the virtualiser's positioned element, or the row itself.
const rowBoxOf = (element: Element) => element.closest('[data-index]') ?? element.closest('[data-job-id]') ?? element

// What a click on the row can do: its buttons' actions.
const actionsOf = (row: Element) => [...row.querySelectorAll<HTMLElement>('button[data-action]')].map(b => b.dataset.action).join(' ')

/** The box's place and size on the screen. */
export const placeOnScreen: PlaceOf = (box) => {
  const { top, left, width, height } = box.getBoundingClientRect()
  return [top, left, width, height]
}

export interface RowGuardOptions {
  settleMs?: number
  now?: () => number
  /** Told of a click refused because its job's row had changed or moved under the pointer. */
  onRefused?: (job: string) => void
  placeOf?: PlaceOf
  /** Runs `step` once the next frame has been drawn. */
  nextFrame?: (step: () => void) => void
}

export interface RowGuard {
  /**
   * A job of the list joined, left, moved or changed: what the rows do
   * until that has landed (`LANDING_FRAMES`) is that job's doing, not the user's.
   */
  jobsChanged: () => void
  stop: () => void
}

/**
 * A click on a job row's button acts only on the record the user saw there.
 * Rows jump when a job joins, leaves or changes (an action's answer, a job
 * that ends): another job's button of that name can come under the pointer.
 * So a row that joined, moved or changed its buttons while a job's change
 * was landing takes no pointer click for `settleMs`; neither does one that
 * moves between the press and the release. What the user does moves rows
 * too, and counts for nothing: opening the view, scrolling by any means,
 * resizing the window. A row that comes into view then is as old as the
 * list. Refused too is the second (or later) click of a double click. A
 * refusal because the row changed is told to `onRefused`, so that the page
 * can say so: a click that does nothing must not look like a dead button.
 * Clicks from the keyboard (Enter, Space: `detail` 0) are left alone: the
 * focus keepers see to those.
 */
export function guardRowClicks(root: HTMLElement, options: RowGuardOptions = {}): RowGuard {
  const settleMs = options.settleMs ?? ROW_SETTLE_MS
  const now = options.now ?? (() => performance.now())
  const placeOf = options.placeOf ?? placeOnScreen
  const nextFrame = options.nextFrame ?? ((step: () => void) => requestAnimationFrame(() => step()))
  // Every shown job: where its row stands, its buttons, and since when a
  // job's change last moved or changed it.
  const seen = new Map<string, { place: readonly number[], actions: string, since: number }>()
  let pressed: Press | null = null
  let stopped = false

  // Frames left until the last change of a job has landed.
  let landing = 0
  let counting = false
  const countDown = () => {
    landing -= 1
    counting = landing > 0 && !stopped
    if (counting)
      nextFrame(countDown)
  }
  const jobsChanged = () => {
    landing = LANDING_FRAMES
    if (!counting && !stopped) {
      counting = true
      nextFrame(countDown)
    }
  }

  const look = () => {
    const at = now()
    const rows: { job: string, place: readonly number[], actions: string }[] = []
    const shown = new Set<string>()
    root.querySelectorAll<HTMLElement>('[data-job-id]').forEach((row) => {
      const job = row.dataset.jobId
      if (job === undefined || shown.has(job))
        return
      shown.add(job)
      rows.push({ job, place: placeOf(rowBoxOf(row)), actions: actionsOf(row) })
    })
    // A row grown or shrunk in place is a record changed: the rows below it move with it.
    if (rows.some(({ job, place }) => { const before = seen.get(job); return !!before && grewInPlace(before.place, place) }))
      jobsChanged()
    const jobsMoving = landing > 0
    for (const { job, place, actions } of rows) {
      const before = seen.get(job)
      const changed = before ? before.actions !== actions : jobsMoving
      const moved = !!before && jobsMoving && !samePlace(before.place, place)
      seen.set(job, { place, actions, since: changed || moved ? at : before?.since ?? -Infinity })
    }
    // A job no longer shown comes back as the list then has it.
    for (const job of [...seen.keys()]) {
      if (!shown.has(job))
        seen.delete(job)
    }
  }
  look()

  // A row that grows or shrinks moves its own buttons and the rows below it.
  const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => look())
  const boxesIn = (node: Node): HTMLElement[] => !(node instanceof HTMLElement)
    ? []
    : node.dataset.index !== undefined ? [node] : [...node.querySelectorAll<HTMLElement>('[data-index]')]
  boxesIn(root).forEach(box => sizes?.observe(box))
  const mutations = new MutationObserver((records) => {
    for (const record of records) {
      record.addedNodes.forEach(node => boxesIn(node).forEach(box => sizes?.observe(box)))
      // A row scrolled out of the list is no longer watched (nor kept).
      record.removedNodes.forEach(node => boxesIn(node).forEach(box => sizes?.unobserve(box)))
    }
    look()
  })
  const onScroll = () => look()

  const onPress = (event: MouseEvent) => {
    const button = rowButtonOf(event.target)
    look()
    pressed = button
      ? { job: button.closest<HTMLElement>('[data-job-id]')?.dataset.jobId, action: button.dataset.action, at: now() }
      : null
  }
  const onClick = (event: MouseEvent) => {
    const button = rowButtonOf(event.target)
    if (!button || event.detail === 0)
      return
    look()
    const press = pressed
    const job = button.closest<HTMLElement>('[data-job-id]')?.dataset.jobId
    const entry = job === undefined ? undefined : seen.get(job)
    const still = !!press && !!entry && press.job === job && press.action === button.dataset.action
      && entry.since <= press.at - settleMs
    if (still && event.detail === 1)
      return
    event.stopPropagation()
    event.preventDefault()
    // The second click of a double click on a row that stood still was meant
    // as part of the first: nothing to tell.
    if (!still && job !== undefined)
      options.onRefused?.(job)
  }

  root.addEventListener('mousedown', onPress, true)
  root.addEventListener('click', onClick, true)
  // Scrolling does not bubble, but its capture passes the root.
  root.addEventListener('scroll', onScroll, true)
  mutations.observe(root, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['style', 'class', 'data-job-id', 'data-action'],
  })
  return {
    jobsChanged,
    stop: () => {
      stopped = true
      root.removeEventListener('mousedown', onPress, true)
      root.removeEventListener('click', onClick, true)
      root.removeEventListener('scroll', onScroll, true)
      mutations.disconnect()
      sizes?.disconnect()
    },
  }
}
