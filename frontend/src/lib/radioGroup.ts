/**
 * The radio a key press moves to in a group of radios laid out in reading
 * order (the preset cards): the arrow keys step to the next or previous
 * enabled radio, wrapping around, Home and End go to the first and last
 * enabled one. Gives null for any other key, or when no radio is enabled.
 */
export function radioAfterKey(enabled: readonly boolean[], current: number, key: string): number | null {
  const count = enabled.length
  const step = (from: number, by: number) => {
    for (let i = 1; i <= count; i += 1) {
      const at = (((from + by * i) % count) + count) % count
      if (enabled[at])
        return at
    }
    return null
  }
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      return step(current, 1)
    case 'ArrowLeft':
    case 'ArrowUp':
      return step(current, -1)
    case 'Home':
      return step(-1, 1)
    case 'End':
      return step(count, -1)
    default:
      return null
  }
}
