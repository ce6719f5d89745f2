import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { guardFreshClicks, guardStrayDoubleClicks, holdOffPressKeys } from '../../src/lib/freshClicks'
import { ROW_SETTLE_MS } from '../../src/lib/rowClicks'

// A confirmation that has just replaced the button under the pointer, with its own button.
let area: HTMLElement
let button: HTMLButtonElement
let time: number
let acted: number
let told: number
let stop: () => void

beforeEach(() => {
  area = document.createElement('div')
  button = document.createElement('button')
  area.append(button)
  document.body.append(area)
  time = 5000
  acted = 0
  told = 0
  button.addEventListener('click', () => {
    acted += 1
  })
  stop = guardFreshClicks(area, { now: () => time, onRefused: () => (told += 1) })
})
afterEach(() => {
  stop()
  area.remove()
})

const press = (detail: number) => button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail }))
const release = (detail: number) => {
  button.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, detail }))
  button.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }))
}

// When the press began and the release came (ms after the area appeared,
// null: the press began on what was there before), and whether the click acts.
const cases: { name: string, pressAt: number | null, releaseAt: number, detail: number, acts: boolean }[] = [
  { name: 'the second click of a double click on the button it replaced', pressAt: 80, releaseAt: 160, detail: 2, acts: false },
  { name: 'a slow second click, 600 ms after it appeared', pressAt: 600, releaseAt: 700, detail: 1, acts: false },
  { name: 'a press that began before it appeared, released on it', pressAt: null, releaseAt: 50, detail: 1, acts: false },
  { name: 'a press just short of a person\'s time', pressAt: ROW_SETTLE_MS - 1, releaseAt: ROW_SETTLE_MS + 80, detail: 1, acts: false },
  { name: 'a click once it has been seen', pressAt: ROW_SETTLE_MS, releaseAt: ROW_SETTLE_MS + 80, detail: 1, acts: true },
]

const key = (type: 'keydown' | 'keyup', repeat = false) => button.dispatchEvent(new KeyboardEvent(type, { bubbles: true, key: 'Enter', repeat }))
const keyClick = () => button.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 0 }))
const later = (ms: number) => new Promise<void>(resolve => setTimeout(resolve, ms))

// Keys on the control (ms after the area appeared): Enter clicks as it goes
// down (and again at each repeat), Space as it comes up; an assistive tool
// clicks with no key at all.
const keyCases: { name: string, keys: { at: number, does: 'down' | 'repeat' | 'up' | 'click' }[], acts: boolean }[] = [
  { name: 'Enter pressed again 100 ms after it appeared', keys: [{ at: 100, does: 'down' }, { at: 100, does: 'click' }], acts: false },
  { name: 'Enter pressed again 600 ms after', keys: [{ at: 600, does: 'down' }, { at: 600, does: 'click' }], acts: false },
  { name: 'Enter once it has been seen', keys: [{ at: ROW_SETTLE_MS, does: 'down' }, { at: ROW_SETTLE_MS, does: 'click' }], acts: true },
  { name: 'Enter held down since before: its repeats', keys: [{ at: 1200, does: 'repeat' }, { at: 1200, does: 'click' }], acts: false },
  { name: 'Space pressed 900 ms after, released after a person\'s time', keys: [{ at: 900, does: 'down' }, { at: 1100, does: 'up' }, { at: 1100, does: 'click' }], acts: false },
  { name: 'Space pressed once it has been seen', keys: [{ at: 1000, does: 'down' }, { at: 1080, does: 'up' }, { at: 1080, does: 'click' }], acts: true },
  { name: 'an assistive tool\'s click at once', keys: [{ at: 0, does: 'click' }], acts: false },
  { name: 'an assistive tool\'s click once it has been seen', keys: [{ at: ROW_SETTLE_MS, does: 'click' }], acts: true },
]

describe('guardFreshClicks', () => {
  it.each(cases)('$name: acts $acts', ({ pressAt, releaseAt, detail, acts }) => {
    const shown = time
    if (pressAt !== null) {
      time = shown + pressAt
      press(detail)
    }
    time = shown + releaseAt
    release(detail)
    expect(acted).toBe(acts ? 1 : 0)
    expect(told).toBe(acts ? 0 : 1)
  })

  it.each(keyCases)('$name: acts $acts', ({ keys, acts }) => {
    const shown = time
    for (const { at, does } of keys) {
      time = shown + at
      if (does === 'click')
        keyClick()
      else
        key(does === 'up' ? 'keyup' : 'keydown', does === 'repeat')
    }
    expect(acted).toBe(acts ? 1 : 0)
    expect(told).toBe(acts ? 0 : 1)
  })

  it('a key let go no longer counts for a later click', async () => {
    time += 100
    key('keydown')
    key('keyup')
    await later(1)
    time += ROW_SETTLE_MS
    keyClick()
    expect(acted).toBe(1)
  })

  it('a key let go after the focus left no longer counts for a later click', async () => {
    time += 100
    key('keydown')
    document.body.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true, key: 'Tab' }))
    await later(1)
    time += ROW_SETTLE_MS
    keyClick()
    expect(acted).toBe(1)
  })

  it('a click on the area\'s text is left alone', () => {
    const text = document.createElement('span')
    area.append(text)
    text.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 2 }))
    expect(told).toBe(0)
  })

  it('a refused press does not count for the next release', () => {
    time += 100
    press(1)
    release(1)
    time += ROW_SETTLE_MS
    release(1)
    expect(acted).toBe(0)
    expect(told).toBe(2)
  })
})

describe('holdOffPressKeys', () => {
  // A link field just given the focus by the button the user pressed.
  it.each([
    { key: ' ', after: 150, kept: false },
    { key: 'Enter', after: 500, kept: false },
    { key: ' ', after: ROW_SETTLE_MS, kept: true },
    { key: 'h', after: 0, kept: true },
  ])('$key $after ms after: reaches the field: $kept', ({ key, after, kept }) => {
    const field = document.createElement('input')
    document.body.append(field)
    let reached = 0
    field.addEventListener('keydown', () => (reached += 1))
    let now = 100
    const stopHolding = holdOffPressKeys(field, ROW_SETTLE_MS, () => now)
    now += after
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
    field.dispatchEvent(event)
    expect(reached).toBe(kept ? 1 : 0)
    expect(event.defaultPrevented).toBe(!kept)
    stopHolding()
    field.remove()
  })

  it('lets Enter through at once once the user has written in the field', () => {
    const field = document.createElement('input')
    document.body.append(field)
    const stopHolding = holdOffPressKeys(field, ROW_SETTLE_MS, () => 0)
    field.value = 'http://a.test/v'
    field.dispatchEvent(new Event('input'))
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })
    field.dispatchEvent(enter)
    expect(enter.defaultPrevented).toBe(false)
    stopHolding()
    field.remove()
  })
})

describe('guardStrayDoubleClicks', () => {
  // 继续添加 under the pointer; once pressed, a preset card takes its place.
  it('the rest of a double click acts only on the control the first click took', () => {
    const form = document.createElement('div')
    form.innerHTML = '<button id="go"></button><button id="card"></button><label id="box"><input type="checkbox"> 下载字幕文件</label>'
    document.body.append(form)
    const acted: string[] = []
    form.addEventListener('click', event => acted.push(`${(event.target as HTMLElement).id || (event.target as HTMLElement).tagName} ${event.detail}`))
    const stopGuarding = guardStrayDoubleClicks(form)
    const click = (id: string, detail: number) => form.querySelector(`#${id}`)!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }))
    click('go', 1)
    click('card', 2)
    click('card', 3)
    click('go', 1)
    click('go', 2)
    // A label's click goes on to its box, the same control.
    click('box', 1)
    form.querySelector('input')!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 2 }))
    expect(acted).toEqual(['go 1', 'go 1', 'go 2', 'INPUT 0', 'box 1', 'INPUT 2'])
    stopGuarding()
    form.remove()
  })
})
