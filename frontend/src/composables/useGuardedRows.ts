import { onBeforeUnmount, onMounted, watch, type Ref } from 'vue'
import type { Job } from '../api/types'
import { keepFocusWithItsJob } from '../lib/focus'
import { createRefusedNotice, ROW_CHANGED_TEXT } from '../lib/refusedClick'
import { guardRowClicks, type RowGuard } from '../lib/rowClicks'

/**
 * The job rows of a view under `root`, guarded from the moment it is shown:
 * the keyboard stays with its job, and a pointer click acts only on the
 * record the user saw (see `guardRowClicks`). `jobs` are the records the
 * list can show, whatever the user filters: a record that joins, leaves or
 * changes its status among them moves the rows. Returns the notice of a
 * refused click, for the view to show on its row.
 */
export function useGuardedRows(root: Readonly<Ref<HTMLElement | null>>, jobs: () => readonly Job[]) {
  const refused = createRefusedNotice<string>()
  let guard: RowGuard | null = null
  let stopFocus: (() => void) | null = null

  onMounted(() => {
    if (!root.value)
      return
    stopFocus = keepFocusWithItsJob(root.value)
    guard = guardRowClicks(root.value, { onRefused: id => refused.show(id, ROW_CHANGED_TEXT) })
  })
  // At once, before the rows are rendered anew: what they do next is the jobs' doing.
  watch(() => jobs().map(job => `${job.id} ${job.status}`).join('\n'), () => guard?.jobsChanged(), { flush: 'sync' })
  onBeforeUnmount(() => {
    guard?.stop()
    stopFocus?.()
    refused.dispose()
  })

  return refused
}
