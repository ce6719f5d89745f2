import { afterEach, describe, expect, it, vi } from 'vitest'
import { copyText } from '../../src/lib/clipboard'

function stubClipboard(writeText: ((text: string) => Promise<void>) | undefined) {
  Object.defineProperty(navigator, 'clipboard', { value: writeText ? { writeText } : undefined, configurable: true })
}

function stubCopyCommand(result: boolean | Error) {
  const exec = vi.fn(() => {
    if (result instanceof Error)
      throw result
    return result
  })
  Object.defineProperty(document, 'execCommand', { value: exec, configurable: true })
  return exec
}

afterEach(() => {
  document.body.innerHTML = ''
})

describe('copyText', () => {
  it('gives false for an empty text without touching the clipboard', async () => {
    const write = vi.fn(async () => {})
    stubClipboard(write)
    expect(await copyText('')).toBe(false)
    expect(write).not.toHaveBeenCalled()
  })

  it('writes through the asynchronous clipboard when it is there', async () => {
    const write = vi.fn(async () => {})
    stubClipboard(write)
    expect(await copyText('错误码：x')).toBe(true)
    expect(write).toHaveBeenCalledWith('错误码：x')
  })

  it.each([
    ['is refused', async () => { throw new Error('denied') }, true, true],
    ['is missing', undefined, true, true],
    ['is missing and the copy command fails', undefined, false, false],
    ['is missing and the copy command throws', undefined, new Error('nope'), false],
  ])('falls back to a hidden text area when the clipboard %s', async (_, write, command, expected) => {
    stubClipboard(write)
    const exec = stubCopyCommand(command)
    expect(await copyText('text')).toBe(expected)
    expect(exec).toHaveBeenCalledWith('copy')
    expect(document.querySelector('textarea')).toBeNull()
  })
})
