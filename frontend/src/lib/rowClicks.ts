/**
 * How long a job's row must have stood in the same place on the screen
 * before a press on it counts: a person's time to see which record is under
 * the pointer. The rows jump when an action's answer lands (a row leaves,
 * the ones below move up, a row changes height) or another job joins the
 * list, and a click aimed at the job that was there must not land on the one
 * that took its place. 400 ms was too short: a slow double click on 删文件
 * deleted the next record.
 */
export const ROW_SETTLE_MS = 1000

/** A press on a job row's button: the job its row showed, the button's action, and when. */
interface Press {
  job: string | undefined
  action: string | undefined
  at: number
}

/** Where a row's box stands on the screen, and its size: a few numbers, in px. */
export type PlaceOf = (box: Element) => readonly number[]

// Less than this is no move: a list that scrolls to keep its rows in place
// lands on whole pixels, its rows' heights need not.
const SAME_PLACE_PX = 2

const samePlace = (a: readonly number[], b: readonly number[]) =>
  a.length === b.length && a.every((value, i) => Math.abs(value - b[i]!) < SAME_PLACE_PX)

const rowButtonOf = (target: EventTarget | null) =>
  target instanceof Element ? target.closest<HTMLElement>('[data-job-id] button[data-action]') : null

// The box that moves with a row: the virtualiser's positioned element, or the row itself.
const rowBoxOf = (element: Element) => element.closest('[data-index]') ?? element.closest('[data-job-id]') ?? element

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
}

/**
 * Job rows are kept by position and every row has its buttons in the same
 * places: when an action removes a row, or a job joins the list, another
 * job's button of that name can come under the pointer. A click on a row's
 * button acts only on a job whose row has stood in the same place on the
 * screen, showing that job, for `settleMs` before the press began, and
 * still did at the release. Scrolling by the user moves every row alike and
 * does not count: the user moved them. Refused too is the second (or later)
 * click of a double click, on a row that stood still or not. A refusal
 * because the row changed is told to `onRefused`, so that the page can say
 * so: a click that does nothing must not look like a dead button. Clicks
 * from the keyboard (Enter, Space: `detail` 0) are left alone: the focus
 * keepers see to those. Returns the function that stops guarding.
 */
export function guardRowClicks(root: HTMLElement, options: RowGuardOptions = {}): () => void {
  const settleMs = options.settleMs ?? ROW_SETTLE_MS
  const now = options.now ?? (() => performance.now())
  const placeOf = options.placeOf ?? placeOnScreen
  // Every shown job: where its row stands, and since when it has stood there.
  const seen = new Map<string, { place: readonly number[], since: number }>()
  let pressed: Press | null = null

  // `scrolled`: the rows moved with the list's scrolling, each keeps its time.
  const look = (scrolled = false) => {
    const at = now()
    const shown = new Set<string>()
    root.querySelectorAll<HTMLElement>('[data-job-id]').forEach((row) => {
      const job = row.dataset.jobId
      if (job === undefined || shown.has(job))
        return
      shown.add(job)
      const place = placeOf(rowBoxOf(row))
      const before = seen.get(job)
      if (!before)
        seen.set(job, { place, since: at })
      else if (!samePlace(before.place, place))
        seen.set(job, { place, since: scrolled ? before.since : at })
    })
    // A job no longer shown comes back as new.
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
  const onScroll = () => look(true)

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
    attributeFilter: ['style', 'class', 'data-job-id'],
  })
  return () => {
    root.removeEventListener('mousedown', onPress, true)
    root.removeEventListener('click', onClick, true)
    root.removeEventListener('scroll', onScroll, true)
    mutations.disconnect()
    sizes?.disconnect()
  }
}
