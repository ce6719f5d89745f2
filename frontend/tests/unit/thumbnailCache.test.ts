import { flushPromises } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { createThumbnailCache } from '../../src/lib/thumbnailCache'

const URL_A = 'https://i.example.test/a.jpg'
const DATA_A = 'data:image/jpeg;base64,AAAA'

describe('thumbnailCache', () => {
  it('asks the back end once for two lookups of one address', async () => {
    const fetch = vi.fn(async () => DATA_A)
    const cache = createThumbnailCache(fetch)
    expect(cache.lookup(URL_A)).toBeNull()
    expect(cache.lookup(URL_A)).toBeNull()
    expect(fetch).not.toHaveBeenCalled() // never during the rendering step

    await flushPromises()
    expect(fetch).toHaveBeenCalledTimes(1)
    expect(cache.lookup(URL_A)).toBe(DATA_A)
    expect(fetch).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['answers null', async () => null],
    ['answers an empty text', async () => ''],
    ['fails', async () => { throw { code: 'db_error', message: 'x', detail: null } }],
  ])('falls back to the address itself when the back end %s', async (_, answer) => {
    const fetch = vi.fn(answer)
    const cache = createThumbnailCache(fetch)
    cache.lookup(URL_A)
    await flushPromises()
    expect(cache.lookup(URL_A)).toBe(URL_A)

    cache.markBroken(URL_A)
    expect(cache.lookup(URL_A)).toBeNull()
    await flushPromises()
    expect(fetch).toHaveBeenCalledTimes(1)
  })

  it('lets a delivered image win over a broken mark', async () => {
    const cache = createThumbnailCache(async () => DATA_A)
    cache.lookup(URL_A)
    await flushPromises()
    cache.markBroken(URL_A)
    expect(cache.lookup(URL_A)).toBe(DATA_A)
  })

  it.each([null, undefined, ''])('gives null for the address %o and asks nothing', async (url) => {
    const fetch = vi.fn(async () => DATA_A)
    const cache = createThumbnailCache(fetch)
    expect(cache.lookup(url)).toBeNull()
    await flushPromises()
    expect(fetch).not.toHaveBeenCalled()
  })
})
