import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { applyTheme } from '../../src/lib/theme'

// A controllable "(prefers-color-scheme: light)" query.
function fakeColorScheme(prefersLight: boolean) {
  const listeners = new Set<() => void>()
  const query = {
    matches: prefersLight,
    addEventListener: vi.fn((_: string, fn: () => void) => void listeners.add(fn)),
    removeEventListener: vi.fn((_: string, fn: () => void) => void listeners.delete(fn)),
  }
  vi.spyOn(window, 'matchMedia').mockImplementation(() => query as unknown as MediaQueryList)
  return {
    query,
    listeners,
    switchTo(light: boolean) {
      query.matches = light
      listeners.forEach(fn => fn())
    },
  }
}

const isLight = () => document.documentElement.classList.contains('light')

beforeEach(() => {
  document.documentElement.className = ''
})
afterEach(() => {
  applyTheme('dark') // leaves no listener behind for the next test
})

describe('applyTheme', () => {
  it.each([
    ['light', false, true],
    ['dark', true, false],
    ['system', true, true],
    ['system', false, false],
    ['sepia', true, false],
  ])('theme %s with system light=%s gives light=%s', (theme, prefersLight, light) => {
    fakeColorScheme(prefersLight)
    applyTheme(theme)
    expect(isLight()).toBe(light)
  })

  it('follows the system while "system" is chosen and stops after another theme', () => {
    const scheme = fakeColorScheme(false)
    applyTheme('system')
    expect(scheme.listeners.size).toBe(1)

    scheme.switchTo(true)
    expect(isLight()).toBe(true)
    scheme.switchTo(false)
    expect(isLight()).toBe(false)

    applyTheme('dark')
    expect(scheme.query.removeEventListener).toHaveBeenCalledTimes(1)
    expect(scheme.listeners.size).toBe(0)
    scheme.switchTo(true)
    expect(isLight()).toBe(false)
  })

  it('keeps at most one system listener', () => {
    const scheme = fakeColorScheme(false)
    applyTheme('system')
    applyTheme('system')
    applyTheme('system')
    expect(scheme.query.addEventListener).toHaveBeenCalledTimes(3)
    expect(scheme.listeners.size).toBe(1)
  })
})
