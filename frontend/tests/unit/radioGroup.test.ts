import { describe, expect, it } from 'vitest'
import { radioAfterKey } from '../../src/lib/radioGroup'

// Five preset cards; the fifth (custom) is disabled for a playlist.
const all = [true, true, true, true, true]
const lastOff = [true, true, true, true, false]

describe('radioAfterKey', () => {
  it.each([
    ['ArrowRight steps on', all, 1, 'ArrowRight', 2],
    ['ArrowDown steps on', all, 1, 'ArrowDown', 2],
    ['ArrowLeft steps back', all, 1, 'ArrowLeft', 0],
    ['ArrowUp steps back', all, 1, 'ArrowUp', 0],
    ['the last wraps to the first', all, 4, 'ArrowRight', 0],
    ['the first wraps to the last', all, 0, 'ArrowLeft', 4],
    ['a disabled radio is skipped going on', lastOff, 3, 'ArrowRight', 0],
    ['a disabled radio is skipped going back', lastOff, 0, 'ArrowLeft', 3],
    ['Home goes to the first enabled', [false, true, true], 2, 'Home', 1],
    ['End goes to the last enabled', lastOff, 0, 'End', 3],
    ['from no chosen radio, on to the first', all, -1, 'ArrowRight', 0],
    ['other keys do nothing', all, 1, 'Enter', null],
    ['Tab is left to the page', all, 1, 'Tab', null],
    ['every radio disabled', [false, false], 0, 'ArrowRight', null],
  ] as const)('%s', (_what, enabled, current, key, wanted) => {
    expect(radioAfterKey(enabled, current, key)).toBe(wanted)
  })
})
