import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { AppError } from '../../src/api/types'
import ErrorBox from '../../src/components/ErrorBox.vue'
import { COPIED_MS, createCopiedFlag } from '../../src/lib/copiedFlag'
import { stubClipboard } from '../support/clipboard'

const error: AppError = { code: 'http_404', message: '资源不存在（404）', detail: 'ERROR: HTTP Error 404: Not Found' }

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

const copyLabel = (w: ReturnType<typeof mount>) => w.get('[data-testid="error-copy"]').text()

describe('ErrorBox', () => {
  it('shows message, code, hint and a collapsed detail', () => {
    const w = mount(ErrorBox, { props: { error, hint: '请确认应用是通过桌面程序启动的' } })
    expect(w.get('[data-testid="error-message"]').text()).toBe('资源不存在（404）')
    expect(w.get('[data-testid="error-code"]').text()).toBe('http_404')
    expect(w.get('[data-testid="error-hint"]').text()).toBe('请确认应用是通过桌面程序启动的')
    const details = w.get('details')
    expect(details.attributes('open')).toBeUndefined()
    expect(details.get('summary').text()).toBe('查看详情')
    expect(details.get('pre').text()).toBe('ERROR: HTTP Error 404: Not Found')
    expect(copyLabel(w)).toBe('复制错误信息')
  })

  it.each([null, '', '   \n'])('has no detail section for detail %j', (detail) => {
    const w = mount(ErrorBox, { props: { error: { ...error, detail } } })
    expect(w.find('details').exists()).toBe(false)
    expect(w.find('[data-testid="error-hint"]').exists()).toBe(false)
  })

  it('copies the error text and reads 已复制 for 2,000 ms', async () => {
    const write = stubClipboard(true)
    const w = mount(ErrorBox, { props: { error } })
    await w.get('[data-testid="error-copy"]').trigger('click')
    await flushPromises()
    expect(write).toHaveBeenCalledWith('错误码：http_404\n提示：资源不存在（404）\n\n详情：\nERROR: HTTP Error 404: Not Found')
    expect(copyLabel(w)).toBe('已复制')
    expect(w.emitted('copied')).toHaveLength(1)

    await vi.advanceTimersByTimeAsync(COPIED_MS - 1)
    expect(copyLabel(w)).toBe('已复制')
    await vi.advanceTimersByTimeAsync(1)
    expect(copyLabel(w)).toBe('复制错误信息')
  })

  it('keeps 复制错误信息 when the copy fails', async () => {
    stubClipboard(false)
    const w = mount(ErrorBox, { props: { error } })
    await w.get('[data-testid="error-copy"]').trigger('click')
    await flushPromises()
    expect(copyLabel(w)).toBe('复制错误信息')
    expect(w.emitted('copied')).toBeUndefined()
  })

  it('shows the flag its parent holds when one is given', async () => {
    stubClipboard(true)
    const w = mount(ErrorBox, { props: { error, copied: false } })
    await w.get('[data-testid="error-copy"]').trigger('click')
    await flushPromises()
    expect(w.emitted('copied')).toHaveLength(1)
    expect(copyLabel(w)).toBe('复制错误信息')
    await w.setProps({ copied: true })
    expect(copyLabel(w)).toBe('已复制')
  })
})

describe('createCopiedFlag', () => {
  it('moves to the last copied key, and a stale clearing leaves it alone', async () => {
    stubClipboard(true)
    const flag = createCopiedFlag<string>()
    await flag.copy('a', error)
    expect(flag.isCopied('a')).toBe(true)

    await vi.advanceTimersByTimeAsync(1500)
    await flag.copy('b', error)
    expect([flag.isCopied('a'), flag.isCopied('b')]).toEqual([false, true])

    // a's clearing falls due now, but the flag belongs to b.
    await vi.advanceTimersByTimeAsync(500)
    expect(flag.owner.value).toBe('b')
    await vi.advanceTimersByTimeAsync(1500)
    expect(flag.owner.value).toBeNull()
  })

  it('a second copy of the same key restarts its 2,000 ms', async () => {
    stubClipboard(true)
    const flag = createCopiedFlag<string>()
    await flag.copy('a', error)
    await vi.advanceTimersByTimeAsync(1500)
    await flag.copy('a', error)
    await vi.advanceTimersByTimeAsync(1000)
    expect(flag.isCopied('a')).toBe(true)
    await vi.advanceTimersByTimeAsync(1000)
    expect(flag.isCopied('a')).toBe(false)
  })
})
