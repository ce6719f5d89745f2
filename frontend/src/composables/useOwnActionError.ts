import { onBeforeUnmount, shallowRef } from 'vue'
import type { AppError } from '../api/types'

/**
 * The failure of the last action this showing of a view started: kept until
 * its next action ends (gone when that one succeeds), and dropped with the
 * view. An answer that comes after the user left is not kept for the next
 * showing, nor shown in another view.
 */
export function useOwnActionError() {
  const error = shallowRef<AppError | null>(null)
  let shown = true
  onBeforeUnmount(() => {
    shown = false
  })

  /** Waits for an action's answer (its failure, or null) and keeps it while the view stands. */
  async function answer(failure: Promise<AppError | null>): Promise<void> {
    const found = await failure
    if (shown)
      error.value = found
  }

  return { error, answer }
}
