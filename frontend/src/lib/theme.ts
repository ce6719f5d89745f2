import type { Theme } from '../api/types'

const LIGHT_QUERY = '(prefers-color-scheme: light)'

// At most one system-preference listener exists; each call ends the last one.
let stopFollowingSystem: (() => void) | null = null

/**
 * Puts the class "light" on the root element for the light theme, or for
 * "system" while the system prefers light. The dark palette is the default.
 */
export function applyTheme(theme: Theme | string) {
  if (typeof document === 'undefined')
    return

  stopFollowingSystem?.()
  stopFollowingSystem = null

  const query = typeof window.matchMedia === 'function' ? window.matchMedia(LIGHT_QUERY) : null
  const update = () => {
    const light = theme === 'light' || (theme === 'system' && query?.matches === true)
    document.documentElement.classList.toggle('light', light)
  }
  update()

  if (theme === 'system' && query) {
    query.addEventListener('change', update)
    stopFollowingSystem = () => query.removeEventListener('change', update)
  }
}
