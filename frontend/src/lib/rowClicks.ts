/**
 * How long a job row must have stood still before a press on it counts: the
 * rows jump when an action's answer lands (a row leaves, the ones below move
 * up, a row changes height), and a click aimed at the job that was there
 * must not land on the one that took its place.
 */
export const ROW_SETTLE_MS = 400

/** A press on a job row's button: the job its row showed, the button's action, and its row's box. */
interface Press {
  job: string | undefined
  action: string | undefined
  row: Element | null
  at: number
}

const rowButtonOf = (target: EventTarget | null) =>
  target instanceof Element ? target.closest<HTMLElement>('[data-job-id] button[data-action]') : null

// The box that moves with a row: the virtualiser's positioned element, or the row itself.
const rowBoxOf = (element: Element) => element.closest('[data-index]') ?? element.closest('[data-job-id]')

const pressOn = (button: HTMLElement, at: number): Press => ({
  job: button.closest<HTMLElement>('[data-job-id]')?.dataset.jobId,
  action: button.dataset.action,
  row: rowBoxOf(button),
  at,
})

const isRowBox = (node: Node): node is HTMLElement => node instanceof HTMLElement && node.dataset.index !== undefined

/**
 * Job rows are kept by position and every row has its buttons in the same
 * places: when an action removes a row or moves it, the next job's button of
 * that name comes under the pointer. A click on a row's button acts only on
 * the job that was under the pointer when the press began. Refused are the
 * second (or later) click of a double click; a click whose row was still
 * moving when the press began (placed elsewhere, sized anew or showing
 * another job less than `settleMs` before) or moved before the release; and
 * a click whose button stands for another job or action than when it was
 * pressed. Clicks from the keyboard (Enter, Space: `detail` 0) are left
 * alone: the focus keepers see to those. Returns the function that stops guarding.
 */
export function guardRowClicks(root: HTMLElement, settleMs = ROW_SETTLE_MS, now: () => number = () => performance.now()): () => void {
  const movedAt = new WeakMap<Element, number>()
  const heights = new WeakMap<Element, number>()
  const places = new WeakMap<HTMLElement, string>()
  let pressed: Press | null = null

  const moved = (box: Element | null) => {
    if (box)
      movedAt.set(box, now())
  }
  const stillSince = (box: Element | null, time: number) => !box || (movedAt.get(box) ?? Number.NEGATIVE_INFINITY) <= time

  // A row that grows or shrinks moves its own buttons; the rows below it get a new place.
  const sizes = typeof ResizeObserver === 'undefined'
    ? null
    : new ResizeObserver((entries) => {
      for (const entry of entries) {
        const height = entry.contentRect.height
        const before = heights.get(entry.target)
        heights.set(entry.target, height)
        if (before !== undefined && before !== height)
          moved(entry.target)
      }
    })
  const follow = (box: HTMLElement) => {
    moved(box)
    places.set(box, box.style.transform)
    sizes?.observe(box)
  }
  // The virtualiser sets every row's place on each render; only a new one moves it.
  const placedElsewhere = (box: HTMLElement) => {
    const before = places.get(box)
    places.set(box, box.style.transform)
    return before !== box.style.transform
  }
  root.querySelectorAll<HTMLElement>('[data-index]').forEach(follow)

  const mutations = new MutationObserver((records) => {
    for (const record of records) {
      const target = record.target as HTMLElement
      if (record.type === 'childList') {
        const boxesIn = (node: Node): HTMLElement[] => isRowBox(node)
          ? [node]
          : node instanceof HTMLElement ? [...node.querySelectorAll<HTMLElement>('[data-index]')] : []
        record.addedNodes.forEach(node => boxesIn(node).forEach(follow))
        // A row scrolled out of the list is no longer watched (nor kept).
        record.removedNodes.forEach(node => boxesIn(node).forEach(box => sizes?.unobserve(box)))
      }
      else if (record.attributeName === 'data-job-id') {
        if (record.oldValue !== target.dataset.jobId)
          moved(rowBoxOf(target))
      }
      else if (isRowBox(target) && placedElsewhere(target)) {
        moved(target)
      }
    }
  })

  const onPress = (event: MouseEvent) => {
    const button = rowButtonOf(event.target)
    pressed = button ? pressOn(button, now()) : null
  }
  const onClick = (event: MouseEvent) => {
    const button = rowButtonOf(event.target)
    if (!button || event.detail === 0)
      return
    const press = pressed
    const current = pressOn(button, now())
    const aimed = !!press && event.detail === 1 && press.job === current.job && press.action === current.action
      && press.row === current.row && stillSince(press.row, press.at - settleMs)
    if (!aimed) {
      event.stopPropagation()
      event.preventDefault()
    }
  }

  root.addEventListener('mousedown', onPress, true)
  root.addEventListener('click', onClick, true)
  mutations.observe(root, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeOldValue: true,
    attributeFilter: ['style', 'data-job-id'],
  })
  return () => {
    root.removeEventListener('mousedown', onPress, true)
    root.removeEventListener('click', onClick, true)
    mutations.disconnect()
    sizes?.disconnect()
  }
}
