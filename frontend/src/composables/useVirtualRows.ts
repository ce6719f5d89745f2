import { useVirtualizer, type VirtualItem } from '@tanstack/vue-virtual'
import { computed, ref, type Ref } from 'vue'

export interface VirtualRow extends VirtualItem {
  /**
   * A place for the row's element that it keeps while it stays in view; a
   * row that comes into view takes the place of one that left. Keyed by
   * place, a list that scrolls patches the rows it no longer shows into the
   * ones it now shows instead of making new ones.
   */
  slot: number
}

/**
 * A virtualised list of `count()` rows in the scroll element `scroller`,
 * `estimate` px each until measured, four rows rendered beyond each end.
 */
export function useVirtualRows(count: () => number, estimate: number) {
  const scroller: Ref<HTMLElement | null> = ref(null)
  const virtualizer = useVirtualizer(computed(() => ({
    count: count(),
    getScrollElement: () => scroller.value,
    estimateSize: () => estimate,
    overscan: 4,
  })))

  let slotOf = new Map<number, number>()
  const rows = computed<VirtualRow[]>(() => {
    const items = virtualizer.value.getVirtualItems()
    const kept = new Map<number, number>()
    const taken = new Set<number>()
    for (const item of items) {
      const slot = slotOf.get(item.index)
      if (slot !== undefined) {
        kept.set(item.index, slot)
        taken.add(slot)
      }
    }
    let free = 0
    const shown = items.map((item) => {
      let slot = kept.get(item.index)
      if (slot === undefined) {
        while (taken.has(free))
          free += 1
        slot = free
        taken.add(slot)
        kept.set(item.index, slot)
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
  const shownIndex = new WeakMap<Element, number>()
  function measure(el: unknown) {
    if (!(el instanceof HTMLElement))
      return
    const index = Number(el.dataset.index)
    const before = shownIndex.get(el)
    if (before === index)
      return
    shownIndex.set(el, index)
    const v = virtualizer.value
    if (before !== undefined) {
      // Focus stays with the row it was given to, not with the element: a key
      // pressed later must not act on the row that took this element over.
      if (document.activeElement instanceof HTMLElement && el.contains(document.activeElement))
        document.activeElement.blur()
      // The virtualiser would otherwise stop observing this element once the
      // row it showed before comes back in another element.
      const key = v.options.getItemKey(before)
      if (v.elementsCache.get(key) === el)
        v.elementsCache.delete(key)
    }
    v.measureElement(el)
  }

  return { scroller, rows, totalSize, measure }
}
