import { reactive } from 'vue'
import { getThumbnail } from '../api/commands'

type ThumbnailState = 'loading' | 'remote' | 'broken'

export interface ThumbnailCache {
  /** An image source for the address, or null while there is nothing to show. */
  lookup(url: string | null | undefined): string | null
  /** The image failed to load: never show this address again. */
  markBroken(url: string | null | undefined): void
}

/**
 * Thumbnails go through the back end once per address and page life; every
 * image of the same address shares that one request through the reactive maps.
 */
export function createThumbnailCache(
  fetchThumbnail: (url: string) => Promise<string | null> = getThumbnail,
): ThumbnailCache {
  const dataUrls = reactive(new Map<string, string>())
  const states = reactive(new Map<string, ThumbnailState>())
  const pending = new Set<string>()

  async function request(url: string) {
    states.set(url, 'loading')
    try {
      const dataUrl = await fetchThumbnail(url)
      if (typeof dataUrl === 'string' && dataUrl !== '')
        dataUrls.set(url, dataUrl)
      else
        states.set(url, 'remote')
    }
    catch {
      states.set(url, 'remote')
    }
    finally {
      pending.delete(url)
    }
  }

  function lookup(url: string | null | undefined): string | null {
    if (!url)
      return null
    const dataUrl = dataUrls.get(url)
    if (dataUrl)
      return dataUrl
    const state = states.get(url)
    if (state === 'broken')
      return null
    if (state === 'remote')
      return url
    if (!pending.has(url)) {
      pending.add(url)
      // Lookups happen while rendering; the state change must wait until it ends.
      queueMicrotask(() => void request(url))
    }
    return null
  }

  function markBroken(url: string | null | undefined) {
    if (url)
      states.set(url, 'broken')
  }

  return { lookup, markBroken }
}

export const thumbnailCache = createThumbnailCache()
