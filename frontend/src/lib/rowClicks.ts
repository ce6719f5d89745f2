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

/**
 * How long rows may go on moving after the user's own input without it
 * counting as a change: a smooth scroll runs on after its wheel turn or key,
 * and a list measures the rows a scroll or a resize brought. Rows that keep
 * moving keep it open, frame by frame, up to `USER_MOVE_MOST_FRAMES`.
 */
export const USER_MOVE_MS = 400
const USER_MOVE_MOST_FRAMES = 30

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

/** Frames left to count down, one each frame drawn; counts again when armed. */
function frameCount(nextFrame: (step: () => void) => void, stopped: () => boolean) {
  let left = 0
  let counting = false
  const countDown = () => {
    left -= 1
    counting = left > 0 && !stopped()
    if (counting)
      nextFrame(countDown)
  }
  return {
    arm(frames: number) {
      left = frames
      if (!counting && !stopped()) {
        counting = true
        nextFrame(countDown)
      }
    },
    get left() {
      return left
    },
  }
}

/**
 * A click on a job row's button acts only on the record the user saw there.
 * Rows move under the pointer when a job joins, leaves or changes (an
 * action's answer, a job that ends), and when the program adds or takes
 * away anything above them: another job's button of that name can come
 * under the pointer. So a row that joined, moved or changed its buttons by
 * anything but the user takes no pointer click for `settleMs`; neither does
 * one that moves between the press and the release. Only what the user does
 * moves rows freely: opening the view, scrolling by any means, resizing the
 * window, opening or closing something in a row (its details), pressing a
 * filter; the rows that move or come into view then are as old as the list,
 * unless a job's change lands at the same time. Refused too is the second
 * (or later) click of a double click. A refusal because the row changed is
 * told to `onRefused`, so that the page can say so: a click that does
 * nothing must not look like a dead button. Clicks from the keyboard
 * (Enter, Space: `detail` 0) are left alone: the focus keepers see to those.
 */
export function guardRowClicks(root: HTMLElement, options: RowGuardOptions = {}): RowGuard {
  const settleMs = options.settleMs ?? ROW_SETTLE_MS
  const now = options.now ?? (() => performance.now())
  const placeOf = options.placeOf ?? placeOnScreen
  const nextFrame = options.nextFrame ?? ((step: () => void) => requestAnimationFrame(() => step()))
  const view = root.ownerDocument.defaultView
  // Every shown job: where its row stands, its buttons, and since when
  // something other than the user last moved or changed it.
  const seen = new Map<string, { place: readonly number[], actions: string, since: number }>()
  let pressed: Press | null = null
  let stopped = false

  // Until a job's change has landed, rows move by that job.
  const landing = frameCount(nextFrame, () => stopped)
  const jobsChanged = () => landing.arm(LANDING_FRAMES)

  // Until the user's input has done moving rows: some frames and some time
  // after it, and on while its rows keep moving, within a bound.
  const userFrames = frameCount(nextFrame, () => stopped)
  let userUntil = -Infinity
  let userFramesToSpare = 0
  const userMoves = () => {
    userUntil = now() + USER_MOVE_MS
    userFramesToSpare = USER_MOVE_MOST_FRAMES
    userFrames.arm(LANDING_FRAMES)
  }
  const userMoving = () => userFrames.left > 0 || now() < userUntil
  const userMovesOn = () => {
    if (userFramesToSpare > 0) {
      userFramesToSpare -= 1
      userFrames.arm(LANDING_FRAMES)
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
    // What moves now is the user's doing only while no job's change lands.
    const byProgram = !userMoving() || landing.left > 0
    // A row grown or shrunk in place, but for the user's doing, is a record
    // changed: the rows below it move with it.
    if (byProgram && rows.some(({ job, place }) => { const before = seen.get(job); return !!before && grewInPlace(before.place, place) }))
      jobsChanged()
    let movedByUser = false
    for (const { job, place, actions } of rows) {
      const before = seen.get(job)
      const changed = before ? before.actions !== actions : byProgram
      const moved = !!before && !samePlace(before.place, place)
      movedByUser ||= moved && !byProgram
      seen.set(job, { place, actions, since: changed || (moved && byProgram) ? at : before?.since ?? -Infinity })
    }
    if (movedByUser)
      userMovesOn()
    // A job no longer shown comes back as the list then has it.
    for (const job of [...seen.keys()]) {
      if (!shown.has(job))
        seen.delete(job)
    }
  }
  // The view opens: the rows it shows first, and where they settle, are the user's doing.
  userMoves()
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
  // A scroll goes on from the user's input (a smooth scroll's frames); one
  // that comes of itself (a list made shorter clamps its scrolling) is the program's.
  const onScroll = () => {
    if (userMoving())
      userMoves()
    look()
  }
  // Input anywhere but on a row's button moves rows by the user's will: a
  // wheel turn, a key, a drag of the scrollbar, a filter or a row's details
  // opened. A row's button asks for an action, whose answer is the program's.
  const onInput = (event: Event) => {
    if (!rowButtonOf(event.target))
      userMoves()
  }
  const onKey = (event: KeyboardEvent) => {
    if (!(rowButtonOf(event.target) && (event.key === 'Enter' || event.key === ' ')))
      userMoves()
  }
  const onDrag = (event: MouseEvent) => {
    if (event.buttons !== 0)
      onInput(event)
  }

  const onPress = (event: MouseEvent) => {
    onInput(event)
    const button = rowButtonOf(event.target)
    look()
    pressed = button
      ? { job: button.closest<HTMLElement>('[data-job-id]')?.dataset.jobId, action: button.dataset.action, at: now() }
      : null
  }
  const onClick = (event: MouseEvent) => {
    const button = rowButtonOf(event.target)
    if (!button) {
      userMoves()
      return
    }
    if (event.detail === 0)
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

  const listeners: [EventTarget, string, EventListener][] = [
    [root, 'mousedown', onPress as EventListener],
    [root, 'click', onClick as EventListener],
    [root, 'mousemove', onDrag as EventListener],
    [root, 'wheel', onInput],
    // Details open and close after their click: the toggle comes later.
    [root, 'toggle', onInput],
    // Scrolling does not bubble, but its capture passes the root.
    [root, 'scroll', onScroll],
    // Keys scroll the list wherever the focus is.
    [root.ownerDocument, 'keydown', onKey as EventListener],
    [root.ownerDocument, 'keyup', onKey as EventListener],
  ]
  if (view)
    listeners.push([view, 'resize', userMoves])
  for (const [target, type, listener] of listeners)
    target.addEventListener(type, listener, { capture: true, passive: type !== 'click' && type !== 'mousedown' })
  mutations.observe(root, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['style', 'class', 'data-job-id', 'data-action', 'open'],
  })
  return {
    jobsChanged,
    stop: () => {
      stopped = true
      for (const [target, type, listener] of listeners)
        target.removeEventListener(type, listener, { capture: true })
      mutations.disconnect()
      sizes?.disconnect()
    },
  }
}
