import { describe, expect, it } from 'vitest'
import type { AppError } from '../../src/api/types'
import { actionOutcomes } from '../../src/composables/useOwnActionError'

// Actions named by the order they started in (1 first); each ends failed
// ('✗') or well ('✓'). An error's message names its action.
type Outcome = '✗' | '✓'
const failureOf = (action: number): AppError => ({ code: 'reveal_failed', message: `action ${action}`, detail: null })

/** Starts `count` actions, ends them in `ends` ([action, outcome]), and gives what shows after each end. */
function play(count: number, ends: readonly (readonly [number, Outcome])[]): (string | null)[] {
  const outcomes = actionOutcomes()
  const numbers = Array.from({ length: count }, () => outcomes.start())
  return ends.map(([action, outcome]) => outcomes.end(numbers[action - 1]!, outcome === '✗' ? failureOf(action) : null)?.message ?? null)
}

const all = <T>(items: readonly T[]): T[][] =>
  items.length <= 1 ? [[...items]] : items.flatMap((item, i) => all([...items.slice(0, i), ...items.slice(i + 1)]).map(rest => [item, ...rest]))

describe('actionOutcomes: the failure shown of overlapping actions', () => {
  // [what happens, actions started, ends in order, what shows after each end]
  const cases: [string, number, [number, Outcome][], (string | null)[]][] = [
    ['one failure shows', 1, [[1, '✗']], ['action 1']],
    ['a later action that goes well clears it', 2, [[1, '✗'], [2, '✓']], ['action 1', null]],
    ['an older action that goes well later keeps a newer failure', 2, [[2, '✗'], [1, '✓']], ['action 2', 'action 2']],
    ['an older failure that comes later stays behind a newer one', 2, [[2, '✗'], [1, '✗']], ['action 2', 'action 2']],
    ['a newer failure takes the place of an older one', 2, [[1, '✗'], [2, '✗']], ['action 1', 'action 2']],
    ['an older failure that comes after a newer success shows nothing', 2, [[2, '✓'], [1, '✗']], [null, null]],
    ['a success between two failures: the newest failure shows', 3, [[1, '✗'], [2, '✓'], [3, '✗']], ['action 1', null, 'action 3']],
    ['a failure cleared by a newer success does not come back with an older success', 3, [[2, '✗'], [3, '✓'], [1, '✓']], ['action 2', null, null]],
    ['a late old failure after its newer failure was cleared shows nothing', 3, [[2, '✗'], [3, '✓'], [1, '✗']], ['action 2', null, null]],
    ['a success that started before the shown failure keeps it', 3, [[3, '✗'], [2, '✓'], [1, '✓']], ['action 3', 'action 3', 'action 3']],
    ['failures that end after a newer action went well show nothing', 3, [[3, '✓'], [2, '✗'], [1, '✗']], [null, null, null]],
    ['the newest failure shows whatever order the older ones end in', 4, [[4, '✗'], [1, '✗'], [3, '✓'], [2, '✗']], ['action 4', 'action 4', 'action 4', 'action 4']],
  ]
  it.each(cases)('%s', (_, count, ends, shown) => {
    expect(play(count, ends)).toEqual(shown)
  })

  // What shows once every action has ended: the failure of the latest that
  // failed, unless one started after it went well.
  const sets: [string, Outcome[], string | null][] = [
    ['fail, fail, fail', ['✗', '✗', '✗'], 'action 3'],
    ['fail, fail, well', ['✗', '✗', '✓'], null],
    ['fail, well, fail', ['✗', '✓', '✗'], 'action 3'],
    ['well, fail, well', ['✓', '✗', '✓'], null],
    ['well, well, fail', ['✓', '✓', '✗'], 'action 3'],
    ['fail, well, well, fail', ['✗', '✓', '✓', '✗'], 'action 4'],
    ['well, fail, fail, well', ['✓', '✗', '✗', '✓'], null],
    ['well, fail, well, well', ['✓', '✗', '✓', '✓'], null],
    ['fail, fail, well, fail', ['✗', '✗', '✓', '✗'], 'action 4'],
  ]
  it.each(sets)('%s: the same box whatever order they end in', (_, outcomes, last) => {
    const actions = outcomes.map((_, i) => i + 1)
    for (const order of all(actions))
      expect(play(outcomes.length, order.map(action => [action, outcomes[action - 1]!] as const)).at(-1), `ended ${order.join(', ')}`).toBe(last)
  })
})
