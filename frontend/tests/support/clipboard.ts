import { vi } from 'vitest'

/** Replaces the asynchronous clipboard; a refused write also makes the fallback fail. */
export function stubClipboard(accept: boolean) {
  const writeText = vi.fn(async (text: string) => {
    if (!accept)
      throw new Error(`denied: ${text}`)
  })
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
  Object.defineProperty(document, 'execCommand', { value: () => false, configurable: true })
  return writeText
}
