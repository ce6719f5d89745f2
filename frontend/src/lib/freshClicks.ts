import type { Directive } from 'vue'
import { ROW_SETTLE_MS } from './rowClicks'

export interface FreshClickOptions {
  settleMs?: number
  now?: () => number
  /** Told of a pointer click the area refused. */
  onRefused?: () => void
}

/**
 * A control that has just appeared under the pointer (继续添加 in the place
 * of 加入队列, once the jobs are queued) would take the second click of a
 * double click meant for the control it replaced. Within `area`, a pointer
 * click on a control counts only when its press began there, a person's time
 * (`settleMs`) after the area appeared: a press that began before, on what
 * was there then, or just after, does nothing, and `onRefused` is told.
 * Clicks from the keyboard (`detail` 0) pass: the focus was moved there on
 * purpose. Returns the function that stops guarding.
 */
export function guardFreshClicks(area: HTMLElement, options: FreshClickOptions = {}): () => void {
  const settleMs = options.settleMs ?? ROW_SETTLE_MS
  const now = options.now ?? (() => performance.now())
  const shownAt = now()
  let pressedAt: number | null = null

  // A click on the area's text does nothing anyway: only its controls are guarded.
  const controlOf = (target: EventTarget | null) =>
    target instanceof Element ? target.closest('button, a, input, select, [role="button"]') : null
  const onPress = () => {
    pressedAt = now()
  }
  const onClick = (event: MouseEvent) => {
    if (event.detail === 0 || !controlOf(event.target))
      return
    const press = pressedAt
    pressedAt = null
    if (press !== null && press - shownAt >= settleMs)
      return
    // The capture at the area comes before the control's own handler.
    event.stopPropagation()
    event.preventDefault()
    options.onRefused?.()
  }
  area.addEventListener('mousedown', onPress, true)
  area.addEventListener('click', onClick, true)
  return () => {
    area.removeEventListener('mousedown', onPress, true)
    area.removeEventListener('click', onClick, true)
  }
}

const stops = new WeakMap<HTMLElement, () => void>()

/**
 * `v-fresh-clicks="onRefused"` on an element that appears with a control:
 * guards its clicks from the moment it is mounted (see `guardFreshClicks`).
 */
export const vFreshClicks: Directive<HTMLElement, (() => void) | undefined> = {
  mounted(el, binding) {
    stops.set(el, guardFreshClicks(el, { onRefused: () => binding.value?.() }))
  },
  unmounted(el) {
    stops.get(el)?.()
    stops.delete(el)
  },
}
