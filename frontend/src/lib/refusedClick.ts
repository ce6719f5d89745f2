import { ref, type Ref } from 'vue'

/** How long the notice of a refused click stays. */
export const REFUSED_NOTICE_MS = 2500

/** What a job's row says when a click on it was refused because the list changed under the pointer. */
export const ROW_CHANGED_TEXT = '列表刚有变动，这次点击未执行'

/** What a control that has just appeared says when it refused a click. */
export const JUST_SHOWN_TEXT = '按钮刚出现，这次点击未执行'

export interface RefusedNotice<K> {
  /** Where the click was refused (a job, a control), while the notice lasts. */
  readonly at: Readonly<Ref<K | null>>
  /**
   * The text for a polite live region: emptied first, so that a second
   * refusal in a row is read out again.
   */
  readonly spoken: Readonly<Ref<string>>
  show: (at: K, text: string) => void
  /** Ends a pending clearing, for a component that goes away. */
  dispose: () => void
}

/**
 * The short notice that a click did nothing: shown beside what was clicked
 * and read out by a screen reader, then gone after `ms`. A refused click
 * that changed nothing on the page looked like a dead button.
 */
export function createRefusedNotice<K = string>(ms = REFUSED_NOTICE_MS): RefusedNotice<K> {
  const at = ref<K | null>(null) as Ref<K | null>
  const spoken = ref('')
  let timer: ReturnType<typeof setTimeout> | undefined
  let speaking: ReturnType<typeof setTimeout> | undefined

  function show(where: K, text: string) {
    at.value = where
    spoken.value = ''
    clearTimeout(speaking)
    speaking = setTimeout(() => {
      spoken.value = text
    }, 50)
    clearTimeout(timer)
    timer = setTimeout(() => {
      at.value = null
      spoken.value = ''
    }, ms)
  }

  function dispose() {
    clearTimeout(timer)
    clearTimeout(speaking)
  }

  return { at, spoken, show, dispose }
}
