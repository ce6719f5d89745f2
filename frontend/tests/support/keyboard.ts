// Where the keyboard goes after a button is pressed, as in the window: a
// button that is disabled while its action runs loses the focus, and Enter
// on whatever holds the focus afterwards clicks it only when it is a button.
import { flushPromises } from '@vue/test-utils'
import { nextTick } from 'vue'
import type { FakeBridge } from './fakeBridge'
import { deferred } from './fakeBridge'

/** A job's button, a job's card, or an element named by its test id. */
export type Place = { job: string, action: string } | { card: string } | { testid: string }

export function placeOf(element: Element | null): Place | null {
  const el = element as HTMLElement | null
  const row = el?.closest<HTMLElement>('[data-job-id]')
  if (el && row && el.dataset.action)
    return { job: row.dataset.jobId!, action: el.dataset.action }
  if (el && row === el)
    return { card: row.dataset.jobId! }
  return el?.dataset.testid ? { testid: el.dataset.testid } : null
}

/** The job commands a list's buttons send. */
export const JOB_COMMANDS = ['cancel_job', 'retry_job', 'remove_job', 'reveal_job_log', 'reveal_path', 'clear_finished']

/**
 * Presses `button` once with every job command answered by `answer`, the
 * first answer only after the page has rendered the action running; then
 * presses again whatever holds the focus. Gives where the focus was between
 * the two presses and the commands the second one sent.
 */
export async function pressTwice(fake: FakeBridge, button: HTMLButtonElement, answer: () => unknown) {
  const first = deferred<void>()
  let pending = true
  for (const cmd of JOB_COMMANDS)
    fake.handle(cmd, () => (pending ? first.promise.then(answer) : answer()))
  button.focus()
  button.click()
  await nextTick()
  if (button.disabled) {
    // The window drops the focus of a disabled control; the test DOM does not blur one.
    button.disabled = false
    button.blur()
    button.disabled = true
  }
  pending = false
  first.resolve()
  await flushPromises()
  const rested = placeOf(document.activeElement)

  // The second Enter: on a button it clicks, on a card or a list it does nothing.
  const sent = fake.invocations.length
  if (document.activeElement instanceof HTMLButtonElement)
    document.activeElement.click()
  await flushPromises()
  return { rested, again: fake.invocations.slice(sent).map(i => i.cmd) }
}
