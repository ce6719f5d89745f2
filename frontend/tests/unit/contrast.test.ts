/// <reference types="node" />
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import postcss from 'postcss'

// The page's real style sheet, as the build reads it (Vitest runs in the front end's folder).
const styleSheet = readFileSync(resolve(process.cwd(), 'src/style.css'), 'utf8')

// The palette as the page's own style sheet declares it: the dark values on
// the root element, the light theme's overrides on the root with class `light`.
function palettes() {
  const declared: Record<string, Record<string, string>> = {}
  postcss.parse(styleSheet).walkRules((rule) => {
    if (rule.selector !== ':root' && rule.selector !== ':root.light')
      return
    const values: Record<string, string> = {}
    rule.walkDecls(/^--/, (decl) => {
      values[decl.prop] = decl.value
    })
    declared[rule.selector] = values
  })
  const dark = declared[':root']
  if (!dark)
    throw new Error('the style sheet declares no palette on :root')
  return { dark, light: { ...dark, ...declared[':root.light'] } }
}

type Rgba = [number, number, number, number]

// #rgb, #rrggbb or #rrggbbaa.
function parseHex(text: string): Rgba {
  const hex = text.trim().replace(/^#/, '')
  const full = hex.length === 3 ? [...hex].map(c => c + c).join('') : hex
  if (!/^[0-9a-f]{6}([0-9a-f]{2})?$/i.test(full))
    throw new Error(`not a hex colour: ${text}`)
  const byte = (at: number) => Number.parseInt(full.slice(at, at + 2), 16)
  return [byte(0), byte(2), byte(4), full.length === 8 ? byte(6) / 255 : 1]
}

// `top` laid over the opaque `bottom`, with `top`'s alpha scaled by `opacity`.
function over(top: Rgba, bottom: Rgba, opacity = 1): Rgba {
  const a = top[3] * opacity
  return [0, 1, 2].map(i => top[i]! * a + bottom[i]! * (1 - a)).concat(1) as Rgba
}

// WCAG 2 relative luminance and contrast ratio.
function luminance([r, g, b]: Rgba) {
  const channel = (value: number) => {
    const c = value / 255
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  }
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)
}

function contrast(a: Rgba, b: Rgba) {
  const [dark, light] = [luminance(a), luminance(b)].sort((x, y) => x - y)
  return (light! + 0.05) / (dark! + 0.05)
}

const WHITE = '#fff'

// What sits on what: [what, foreground, background, a layer laid over the
// background first (a variable, or the foreground itself at this opacity:
// the badges' tint), least ratio]. Text needs 4.5:1; a control's shape and
// the focus ring need 3:1.
const pairs: [string, string, string, string | number | null, number][] = [
  ['success text on a card', '--success', '--surface', null, 4.5],
  ['success text on the inset background', '--success', '--bg', null, 4.5],
  ['error text on a card', '--danger', '--surface', null, 4.5],
  ['error text ("需要 ffmpeg") on the inset background', '--danger', '--bg', null, 4.5],
  ['error text in a job row\'s error box', '--danger', '--surface-strong', null, 4.5],
  ['secondary text on a card', '--text-muted', '--surface', null, 4.5],
  ['secondary text on the inset background', '--text-muted', '--bg', null, 4.5],
  ['secondary text on a raised chip (code tags, 无封面, tool versions)', '--text-muted', '--surface-strong', null, 4.5],
  ['secondary text on the chosen nav entry or preset card', '--text-muted', '--surface', '--accent-soft', 4.5],
  ['secondary text ("MP4") on a chosen stream row in the inset list', '--text-muted', '--bg', '--accent-soft', 4.5],
  ['success badge (已完成) on its tint', '--success', '--surface', 0.15, 4.5],
  ['danger badge (失败) on its tint', '--danger', '--surface', 0.15, 4.5],
  ['accent badge (下载中) on the soft accent', '--accent-text', '--surface', '--accent-soft', 4.5],
  ['the chosen history chip on the soft accent', '--accent-text', '--bg', '--accent-soft', 4.5],
  ['accent text (全选, 清除) on the inset background', '--accent-text', '--bg', null, 4.5],
  ['the focus ring around a control on a card', '--accent-text', '--surface', null, 3],
  ['the focus ring on the page background', '--accent-text', '--bg', null, 3],
  ['the focus ring on a raised surface', '--accent-text', '--surface-strong', null, 3],
  ['the track of a switch that is off, against a card', '--text-muted', '--surface', null, 3],
]

describe('colour contrast of the palette', () => {
  const { dark, light } = palettes()

  describe.each([
    ['dark', dark],
    ['light', light],
  ])('%s theme', (_, palette) => {
    const colour = (name: string) => {
      const value = palette[name]
      if (value === undefined)
        throw new Error(`the palette has no ${name}`)
      return parseHex(value === 'white' ? WHITE : value)
    }

    it.each(pairs)('%s', (_what, fg, bg, layer, least) => {
      const background = colour(bg)
      const foreground = colour(fg)
      const behind = layer === null
        ? background
        : typeof layer === 'number' ? over(foreground, background, layer) : over(colour(layer), background)
      expect(contrast(over(foreground, behind), behind)).toBeGreaterThanOrEqual(least)
    })

    it.each(['--accent', '--accent-hover'])('white text on %s', (fill) => {
      expect(contrast(parseHex(WHITE), colour(fill))).toBeGreaterThanOrEqual(4.5)
    })
  })
})

describe('contrast arithmetic', () => {
  it.each([
    ['#000', '#fff', 21],
    ['#777', '#fff', 4.48],
    ['#22c55e', '#fff', 2.28],
  ])('%s on %s is %s:1', (fg, bg, ratio) => {
    expect(contrast(parseHex(fg), parseHex(bg))).toBeCloseTo(ratio, 2)
  })

  it('a colour at 15 % over white is laid over per channel', () => {
    expect(over(parseHex('#000000'), parseHex('#ffffff'), 0.15).map(Math.round)).toEqual([217, 217, 217, 1])
  })
})
