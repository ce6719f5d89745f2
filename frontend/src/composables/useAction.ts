import type { Ref } from 'vue'

/**
 * The common shape of a store action: clear the error, mark the work as
 * running, run it, keep a failure as the error and end the running mark
 * whatever happened. The returned runner resolves to the work's result, or
 * to null when it failed; it never rejects.
 */
export function useAction<E>(error: Ref<E | null>, toError: (e: unknown) => E) {
  return async function run<T>(work: () => Promise<T>, busy?: Ref<boolean>): Promise<T | null> {
    error.value = null
    if (busy)
      busy.value = true
    try {
      return await work()
    }
    catch (e) {
      error.value = toError(e)
      return null
    }
    finally {
      if (busy)
        busy.value = false
    }
  }
}
