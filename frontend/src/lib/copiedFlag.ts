import { ref, type Ref } from 'vue'
import type { AppError } from '../api/types'
import { copyText } from './clipboard'
import { formatErrorText } from './format'

/** How long a copy button reads "已复制" after a successful copy. */
export const COPIED_MS = 2000

export interface CopiedFlag<K> {
  /** The key whose error was copied last, while its confirmation lasts. */
  readonly owner: Readonly<Ref<K | null>>
  isCopied: (key: K) => boolean
  /** Sets the flag for a copy made elsewhere (an error box that copied itself). */
  mark: (key: K) => void
  /** Copies the error's text; only a copy that reached the clipboard sets the flag. */
  copy: (key: K, error: AppError) => Promise<boolean>
  /** Ends a pending clearing, for a component that goes away. */
  dispose: () => void
}

/**
 * One "已复制" confirmation shared by several copy buttons. Copying under
 * another key moves the flag there, and a clearing only clears the flag when
 * it still belongs to the copy that scheduled it.
 */
export function createCopiedFlag<K = string>(): CopiedFlag<K> {
  const owner = ref<K | null>(null) as Ref<K | null>
  let generation = 0
  const timers = new Set<ReturnType<typeof setTimeout>>()

  function mark(key: K) {
    owner.value = key
    generation += 1
    const mine = generation
    const timer = setTimeout(() => {
      timers.delete(timer)
      if (generation === mine)
        owner.value = null
    }, COPIED_MS)
    timers.add(timer)
  }

  return {
    owner,
    isCopied: key => owner.value === key,
    mark,
    async copy(key, error) {
      const copied = await copyText(formatErrorText(error))
      if (copied)
        mark(key)
      return copied
    },
    dispose() {
      timers.forEach(clearTimeout)
      timers.clear()
    },
  }
}
