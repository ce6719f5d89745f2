/**
 * Scrolling what the keyboard reaches, or what was just opened, fully into
 * view. The engine's own reveal shows a focused element's box only: the ring
 * drawn outside it, a field box drawn around its input and the field's label
 * stayed cut off at the scroller's edge.
 */

/** A box in viewport coordinates. */
export interface Box { top: number, bottom: number, left: number, right: number }

/** Room kept between what is revealed and the scroller's edge. */
const EDGE = 8

const boxOf = (element: Element): Box => {
  const { top, bottom, left, right } = element.getBoundingClientRect()
  return { top, bottom, left, right }
}

export const union = (a: Box, b: Box): Box => ({
  top: Math.min(a.top, b.top),
  bottom: Math.max(a.bottom, b.bottom),
  left: Math.min(a.left, b.left),
  right: Math.max(a.right, b.right),
})

/** The outline that `element` draws now (width plus offset), 0 when none. */
function outlineReach(element: Element): number {
  const style = getComputedStyle(element)
  if (style.outlineStyle === 'none')
    return 0
  return Math.max(0, (Number.parseFloat(style.outlineWidth) || 0) + (Number.parseFloat(style.outlineOffset) || 0))
}

/**
 * The box that shows `element` as focused: its own, or its parent's where
 * the parent draws the ring (a field drawn as a box around its input), with
 * the ring around it.
 */
export function ringBox(element: Element): Box {
  const own = outlineReach(element)
  const parent = element.parentElement
  const holder = own === 0 && parent && outlineReach(parent) > 0 ? parent : element
  const reach = Math.max(own, outlineReach(holder))
  const box = boxOf(holder)
  return { top: box.top - reach, bottom: box.bottom + reach, left: box.left - reach, right: box.right + reach }
}

/** The focused control's ring, and with it its label when that fits too. */
export function focusBoxes(element: HTMLElement): { must: Box, want: Box } {
  const must = ringBox(element)
  const label = element.id ? document.querySelector(`label[for="${CSS.escape(element.id)}"]`) : null
  return { must, want: label ? union(must, boxOf(label)) : must }
}

/**
 * How far to scroll along one axis so that [start, end] lies inside the view
 * [from, to] with the edge room: as little as possible; a span taller than the
 * view is aligned at its start.
 */
function distance(start: number, end: number, from: number, to: number): number {
  const first = start - EDGE
  const last = end + EDGE
  if (last - first > to - from || first < from)
    return first - from
  return last > to ? last - to : 0
}

const scrolls = (overflow: string) => overflow === 'auto' || overflow === 'scroll'

/**
 * Scrolls each scrolling ancestor of `element`, innermost first, as little as
 * needed to show `want`, or, where that does not fit, `must`. The boxes are
 * asked again after each scroll, since scrolling moves them.
 */
export function reveal(element: Element, boxes: () => { must: Box, want: Box }): void {
  for (let scroller = element.parentElement; scroller; scroller = scroller.parentElement) {
    const style = getComputedStyle(scroller)
    const vertical = scrolls(style.overflowY) && scroller.scrollHeight > scroller.clientHeight
    const horizontal = scrolls(style.overflowX) && scroller.scrollWidth > scroller.clientWidth
    if (!vertical && !horizontal)
      continue
    const view = boxOf(scroller)
    const top = view.top + scroller.clientTop
    const left = view.left + scroller.clientLeft
    const { must, want } = boxes()
    if (vertical) {
      const shown = want.bottom - want.top + 2 * EDGE <= scroller.clientHeight ? want : must
      scroller.scrollTop += distance(shown.top, shown.bottom, top, top + scroller.clientHeight)
    }
    if (horizontal) {
      const shown = want.right - want.left + 2 * EDGE <= scroller.clientWidth ? want : must
      scroller.scrollLeft += distance(shown.left, shown.right, left, left + scroller.clientWidth)
    }
  }
}

/**
 * Keeps the control that the keyboard focuses, with its ring and label, in
 * view. Returns the function that stops.
 */
export function keepFocusInView(root: HTMLElement = document.body): () => void {
  const onFocusIn = (event: FocusEvent) => {
    const target = event.target
    if (target instanceof HTMLElement && target.matches(':focus-visible'))
      reveal(target, () => focusBoxes(target))
  }
  root.addEventListener('focusin', onFocusIn)
  return () => root.removeEventListener('focusin', onFocusIn)
}
