import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import { useAction } from '../../src/composables/useAction'
import { deferred } from '../support/fakeBridge'

describe('useAction', () => {
  it('clears the old error, holds the busy flag while the work runs and returns its result', async () => {
    const error = ref<string | null>('old')
    const busy = ref(false)
    const run = useAction(error, e => `failed: ${String(e)}`)
    const answer = deferred<number>()

    const running = run(() => answer.promise, busy)
    expect(error.value).toBeNull()
    expect(busy.value).toBe(true)

    answer.resolve(7)
    expect(await running).toBe(7)
    expect(busy.value).toBe(false)
    expect(error.value).toBeNull()
  })

  it('keeps a failure as the error, resolves to null and ends the busy flag', async () => {
    const error = ref<string | null>(null)
    const busy = ref(false)
    const run = useAction(error, e => `failed: ${String(e)}`)

    await expect(run(() => Promise.reject(new Error('boom')), busy)).resolves.toBeNull()
    expect(error.value).toBe('failed: Error: boom')
    expect(busy.value).toBe(false)
  })

  it('runs without a busy flag', async () => {
    const error = ref<string | null>('old')
    const run = useAction(error, () => 'failed')
    expect(await run(async () => 'done')).toBe('done')
    expect(error.value).toBeNull()
  })
})
