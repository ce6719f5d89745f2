import { useVirtualizer } from '@tanstack/vue-virtual'
import { computed, ref, type Ref } from 'vue'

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
  const rows = computed(() => virtualizer.value.getVirtualItems())
  const totalSize = computed(() => virtualizer.value.getTotalSize())

  // Vue hands a function ref the element again on every render. Measuring it
  // each time would force a layout per row per frame while scrolling; the
  // virtualiser's resize observer already follows every row it has seen.
  const seen = new WeakSet<Element>()
  function measure(el: unknown) {
    if (!(el instanceof Element) || seen.has(el))
      return
    seen.add(el)
    virtualizer.value.measureElement(el)
  }

  return { scroller, rows, totalSize, measure }
}
