import type { Directive } from 'vue'
import { ROW_SETTLE_MS } from './rowClicks'

export interface FreshClickOptions {
  settleMs?: number
  now?: () => number
  /** Told of a pointer click the area refused. */
  onRefused?: () => void
}

/**
 * A control that has just appeared under the pointer or the keyboard focus
 * (继续添加 in the place of 加入队列, once the jobs are queued) would take
 * the second click or key press meant for the control it replaced. Within
 * `area`, a click on a control counts only when its press began there, a
 * person's time (`settleMs`) after the area appeared: a mouse button or a
 * key pressed before, on what was there then, or just after, does nothing,
 * and `onRefused` is told. A key held down since before (its repeats) never
 * counts; a click with no press at all (an assistive tool's) counts once
 * the area has been there that long. Returns the function that stops guarding.
 */
export function guardFreshClicks(area: HTMLElement, options: FreshClickOptions = {}): () => void {
  const settleMs = options.settleMs ?? ROW_SETTLE_MS
  const now = options.now ?? (() => performance.now())
  const shownAt = now()
  let pressedAt: number | null = null
  // When the key now held was pressed here; null: it was pressed elsewhere
  // and only its repeats came here; undefined: no key is held.
  let keyPressedAt: number | null | undefined
  let keyRelease: ReturnType<typeof setTimeout> | undefined

  // A click on the area's text does nothing anyway: only its controls are guarded.
  const controlOf = (target: EventTarget | null) =>
    target instanceof Element ? target.closest('button, a, input, select, [role="button"]') : null
  const onPress = () => {
    pressedAt = now()
  }
  const onKeyDown = (event: KeyboardEvent) => {
    clearTimeout(keyRelease)
    if (!event.repeat)
      keyPressedAt = now()
    else if (keyPressedAt === undefined)
      keyPressedAt = null
  }
  // Space clicks when it is released: the key counts as held until then,
  // wherever the focus has gone meanwhile.
  const onKeyUp = () => {
    clearTimeout(keyRelease)
    keyRelease = setTimeout(() => {
      keyPressedAt = undefined
    }, 0)
  }
  const onClick = (event: MouseEvent) => {
    if (!controlOf(event.target))
      return
    let press: number | null
    if (event.detail === 0) {
      press = keyPressedAt === undefined ? now() : keyPressedAt
    }
    else {
      press = pressedAt
      pressedAt = null
    }
    if (press !== null && press - shownAt >= settleMs)
      return
    // The capture at the area comes before the control's own handler.
    event.stopPropagation()
    event.preventDefault()
    options.onRefused?.()
  }
  area.addEventListener('mousedown', onPress, true)
  area.addEventListener('keydown', onKeyDown, true)
  area.ownerDocument.addEventListener('keyup', onKeyUp, true)
  area.addEventListener('click', onClick, true)
  return () => {
    clearTimeout(keyRelease)
    area.removeEventListener('mousedown', onPress, true)
    area.removeEventListener('keydown', onKeyDown, true)
    area.ownerDocument.removeEventListener('keyup', onKeyUp, true)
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
    // Marked: see guardStrayDoubleClicks.
    el.dataset.freshClicks = ''
    stops.set(el, guardFreshClicks(el, { onRefused: () => binding.value?.() }))
  },
  unmounted(el) {
    stops.get(el)?.()
    stops.delete(el)
  },
}

/**
 * After a control took the focus away from the one the user pressed (继续添加
 * hands it to a cleared link field), a second Enter or Space meant for the
 * pressed one would act in the new place: Space types a blank into the
 * field. For `settleMs` after, and until the user writes in the field, those
 * keys do nothing there. Returns the function that stops guarding.
 */
export function holdOffPressKeys(field: HTMLElement, settleMs = ROW_SETTLE_MS, now: () => number = () => performance.now()): () => void {
  const until = now() + settleMs
  const doc = field.ownerDocument
  const onKey = (event: KeyboardEvent) => {
    if (event.target !== field || (event.key !== 'Enter' && event.key !== ' '))
      return
    if (now() >= until) {
      stop()
      return
    }
    // Captured at the document, before the field's own handlers.
    event.preventDefault()
    event.stopImmediatePropagation()
  }
  const stop = () => {
    clearTimeout(ending)
    doc.removeEventListener('keydown', onKey, true)
    doc.removeEventListener('keypress', onKey, true)
    field.removeEventListener('input', stop)
  }
  const ending = setTimeout(stop, settleMs)
  doc.addEventListener('keydown', onKey, true)
  doc.addEventListener('keypress', onKey, true)
  // What the user wrote (a pasted link) is theirs to send with Enter at once.
  field.addEventListener('input', stop)
  return stop
}

/**
 * The second (or later) click of a double click counts only on the control
 * that took the first: when the first click changed what stands under the
 * pointer (继续添加 clears the form and scrolls it to the top), the rest of
 * the double click was meant for the control that went, not for the one
 * that came. A control that has just appeared and guards its own clicks
 * (`vFreshClicks`) judges them, and says so. Returns the function that
 * stops guarding `area`.
 */
export function guardStrayDoubleClicks(area: HTMLElement): () => void {
  let first: Element | null = null
  const controlOf = (target: EventTarget | null) =>
    target instanceof Element ? target.closest('button, a, input, select, label, summary, [role="button"], [role="radio"], [role="checkbox"]') : null
  const onClick = (event: MouseEvent) => {
    // A key's click, or a label's passed on to its box, is no pointer's.
    if (event.detail === 0)
      return
    if (event.detail === 1) {
      first = controlOf(event.target)
      return
    }
    const control = controlOf(event.target)
    if (control?.closest('[data-fresh-clicks]'))
      return
    // A label passes its click on to its own box: one control.
    if (control === first || (control && first && (control.contains(first) || first.contains(control))))
      return
    event.stopPropagation()
    event.preventDefault()
  }
  area.addEventListener('click', onClick, true)
  return () => area.removeEventListener('click', onClick, true)
}
