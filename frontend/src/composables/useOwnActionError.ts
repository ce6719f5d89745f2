import { onBeforeUnmount, shallowRef } from 'vue'
import type { AppError } from '../api/types'

/** The outcome of the actions of one showing of a view, by the order they started in. */
export interface ActionOutcomes {
  /** An action starts: its number, higher than every one before. */
  start: () => number
  /** The action `started` ended with `failure` (null: it went well); gives the failure to show, or null. */
  end: (started: number, failure: AppError | null) => AppError | null
}

/**
 * The failure to show of actions that may overlap and end in any order: the
 * one of the latest-started action that failed, unless an action started
 * after it went well. An older action's late answer never hides a newer
 * one's failure, nor brings back a failure a newer success cleared: what
 * shows depends on which actions ended how, not on the order they ended in.
 */
export function actionOutcomes(): ActionOutcomes {
  let started = 0
  let failed: { at: number, error: AppError } | null = null
  let wentWell = 0
  return {
    start: () => (started += 1),
    end(at, failure) {
      if (failure && at > (failed?.at ?? 0))
        failed = { at, error: failure }
      else if (!failure)
        wentWell = Math.max(wentWell, at)
      return failed && failed.at > wentWell ? failed.error : null
    },
  }
}

/**
 * The failure of this showing of a view's actions (see `actionOutcomes`),
 * dropped with the view. An answer that comes after the user left is not
 * kept for the next showing, nor shown in another view.
 */
export function useOwnActionError() {
  const error = shallowRef<AppError | null>(null)
  const outcomes = actionOutcomes()
  let shown = true
  onBeforeUnmount(() => {
    shown = false
  })

  /** Waits for an action's answer (its failure, or null), started now, and shows what it leaves to show while the view stands. */
  async function answer(failure: Promise<AppError | null>): Promise<void> {
    const at = outcomes.start()
    const found = await failure
    if (shown)
      error.value = outcomes.end(at, found)
  }

  return { error, answer }
}
