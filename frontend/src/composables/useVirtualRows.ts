import { useVirtualizer, type VirtualItem } from '@tanstack/vue-virtual'
import { computed, ref, watch, type Ref } from 'vue'

export interface VirtualRow extends VirtualItem {
  /**
   * A place for the row's element that it keeps while it stays in view; a
   * row that comes into view takes the place of one that left. Keyed by
   * place, a list that scrolls patches the rows it no longer shows into the
   * ones it now shows instead of making new ones.
   */
  slot: number
}

type Key = VirtualItem['key']

export interface VirtualRowsOptions {
  /**
   * The rows' keys, in order (by default their indexes): a row's measured
   * height, and its element while it stays in view, go with its key.
   */
  keys?: () => readonly Key[]
  /**
   * Keep the rows in view where they are on the screen when rows join or
   * leave elsewhere in the list: called with the keys of all rows, it
   * changes whenever they do. Each row's box must carry its key as
   * `data-key`. See `anchorRows`.
   */
  anchorOn?: () => readonly Key[]
}

/**
 * A virtualised list of `count()` rows in the scroll element `scroller`,
 * `estimate` px each until measured, four rows rendered beyond each end.
 */
export function useVirtualRows(count: () => number, estimate: number, options: VirtualRowsOptions = {}) {
  const scroller: Ref<HTMLElement | null> = ref(null)
  const keysNow = options.keys ? sameKeysKept(options.keys) : null
  const virtualizer = useVirtualizer(computed(() => {
    // A key function of its own for each order of the keys: the virtualiser
    // lays its rows out again only when its options change, and a list of
    // other records of the same count (another filter) would keep the keys,
    // places and heights of those shown before.
    const keys = keysNow?.value
    return {
      count: count(),
      getScrollElement: () => scroller.value,
      estimateSize: () => estimate,
      overscan: 4,
      ...(keys ? { getItemKey: (index: number) => keys[index] ?? index } : {}),
    }
  }))

  let slotOf = new Map<Key, number>()
  const rows = computed<VirtualRow[]>(() => {
    const items = virtualizer.value.getVirtualItems()
    const kept = new Map<Key, number>()
    const taken = new Set<number>()
    for (const item of items) {
      const slot = slotOf.get(item.key)
      if (slot !== undefined) {
        kept.set(item.key, slot)
        taken.add(slot)
      }
    }
    let free = 0
    const shown = items.map((item) => {
      let slot = kept.get(item.key)
      if (slot === undefined) {
        while (taken.has(free))
          free += 1
        slot = free
        taken.add(slot)
        kept.set(item.key, slot)
      }
      return { ...item, slot }
    })
    slotOf = kept
    return shown
  })
  const totalSize = computed(() => virtualizer.value.getTotalSize())

  // Vue hands a function ref the element again on every render. Measuring it
  // each time would force a layout per row per frame while scrolling; the
  // virtualiser's resize observer follows every row it has seen, so an
  // element is handed over only when it starts showing another row.
  const shownKey = new WeakMap<Element, Key>()
  function measure(el: unknown) {
    if (!(el instanceof HTMLElement))
      return
    const v = virtualizer.value
    const key = v.options.getItemKey(Number(el.dataset.index))
    const before = shownKey.get(el)
    if (before === key)
      return
    shownKey.set(el, key)
    if (before !== undefined) {
      // Focus stays with the row it was given to, not with the element: a key
      // pressed later must not act on the row that took this element over.
      if (document.activeElement instanceof HTMLElement && el.contains(document.activeElement))
        document.activeElement.blur()
      // The virtualiser would otherwise stop observing this element once the
      // row it showed before comes back in another element.
      if (v.elementsCache.get(before) === el)
        v.elementsCache.delete(before)
    }
    v.measureElement(el)
  }

  if (options.anchorOn)
    anchorRows(scroller, options.anchorOn, key => virtualizer.value.measurementsCache.find(item => item.key === key)?.start)

  return { scroller, rows, totalSize, measure }
}

/**
 * `keys()`, kept as the same array while its keys stay the same ones in the
 * same order: a job's progress makes a new list of the same records.
 */
function sameKeysKept(keys: () => readonly Key[]) {
  let last: readonly Key[] = []
  return computed(() => {
    const next = keys()
    if (next.length !== last.length || next.some((key, i) => key !== last[i]))
      last = next
    return last
  })
}

/**
 * Rows that join or leave a list above the part in view would push the rows
 * in view down or pull them up; one that joins above the row under the
 * pointer would push that row away from it. Whenever the keys change, this
 * notes the row under the pointer (else the first row in view) and where it
 * stands, and once the list has been rendered again scrolls it back to that
 * place: the rows the user looks at stay still, what joins or leaves moves
 * the others. When the row that held the place left, the row after it takes
 * its place.
 * `startOf` gives a row's offset from the top of the list's content.
 */
function anchorRows(scroller: Ref<HTMLElement | null>, keys: () => readonly Key[], startOf: (key: Key) => number | undefined) {
  let pointerY: number | null = null
  watch(scroller, (element, _, onCleanup) => {
    if (!element)
      return
    const move = (event: PointerEvent) => {
      pointerY = event.clientY
    }
    const leave = () => {
      pointerY = null
    }
    element.addEventListener('pointermove', move)
    element.addEventListener('pointerdown', move)
    element.addEventListener('pointerleave', leave)
    onCleanup(() => {
      element.removeEventListener('pointermove', move)
      element.removeEventListener('pointerdown', move)
      element.removeEventListener('pointerleave', leave)
      pointerY = null
    })
  }, { immediate: true })

  // The rows in view that may hold the place, the one under the pointer
  // first, each with its distance from the top of the list's window.
  function noted(): { key: Key, offset: number }[] {
    const element = scroller.value
    if (!element)
      return []
    const view = element.getBoundingClientRect()
    const inView: { key: Key, offset: number, under: boolean }[] = []
    element.querySelectorAll<HTMLElement>('[data-index]').forEach((box) => {
      const key = box.dataset.key
      const { top, bottom } = box.getBoundingClientRect()
      if (key === undefined || bottom <= view.top || top >= view.bottom)
        return
      inView.push({ key, offset: top - view.top, under: pointerY !== null && top <= pointerY && pointerY < bottom })
    })
    inView.sort((a, b) => Number(b.under) - Number(a.under) || a.offset - b.offset)
    return inView
  }

  // Before the rows are rendered anew, and again right after, before the
  // window shows them: a list whose rows only changed inside stays as it is.
  const order = () => keys().join('\n')
  let held: { key: Key, offset: number }[] = []
  let before: readonly Key[] = keys()
  watch(order, () => {
    held = noted()
  }, { flush: 'pre' })
  watch(order, () => {
    const element = scroller.value
    const candidates = held
    const previous = before
    held = []
    before = keys()
    if (!element || candidates.length === 0)
      return
    const now = new Map(before.map(key => [String(key), key]))
    const hold = (key: Key, offset: number) => {
      const start = startOf(key)
      if (start !== undefined && Math.round(start - offset) !== Math.round(element.scrollTop))
        element.scrollTop = start - offset
    }
    // The row that held the place left (removed, or run again): the one after
    // it takes its place, and the list closes up from below as lists do.
    const [first] = candidates
    const successor = previous.slice(previous.findIndex(key => String(key) === String(first!.key)) + 1)
      .find(key => now.has(String(key)))
    if (!now.has(String(first!.key)) && successor !== undefined) {
      hold(now.get(String(successor))!, first!.offset)
      return
    }
    const kept = candidates.find(({ key }) => now.has(String(key)))
    if (kept)
      hold(now.get(String(kept.key))!, kept.offset)
  }, { flush: 'post' })
}
