import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { guardRowClicks, LANDING_FRAMES, ROW_SETTLE_MS, USER_MOVE_MS, type RowGuard } from '../../src/lib/rowClicks'

// Two rows as a virtualised list lays them out: a positioned box per row
// holding the job's card and its buttons, inside a list that scrolls.
function makeList() {
  const root = document.createElement('div')
  root.innerHTML = `<div class="list"><div class="spacer" style="height: 180px">
    <div data-index="0" style="transform: translateY(0px)"><article data-job-id="a"><details><summary>查看详情</summary>…</details><button data-action="remove">删除记录</button><button data-action="retry">重试</button></article></div>
    <div data-index="1" style="transform: translateY(90px)"><article data-job-id="b"><button data-action="remove">删除记录</button></article></div>
  </div></div>`
  document.body.append(root)
  return root
}

let root: HTMLElement
let time: number
let scrolled: number
let guard: RowGuard
// The frames the page would draw next: each runs the steps waiting for it.
let frames: (() => void)[]
let acted: string[]
let told: string[]

// The engine lays nothing out: a row stands where its transform puts it,
// less the list's scrolling, as wide and high as its style says.
const placeOf = (box: Element) => {
  const style = (box as HTMLElement).style
  const top = Number(/translateY\((-?\d+)px\)/.exec(style.transform)?.[1] ?? 0) - scrolled
  return [top, 0, Number.parseFloat(style.width || '600'), Number.parseFloat(style.height || '90')]
}

function drawFrames(count: number) {
  for (let i = 0; i < count; i += 1) {
    const steps = frames
    frames = []
    steps.forEach(step => step())
  }
}

beforeEach(() => {
  root = makeList()
  time = 1000
  scrolled = 0
  acted = []
  told = []
  // Below the root, as the rows' own handlers are: every click that reaches a button.
  root.querySelector('.spacer')!.addEventListener('click', (event) => {
    const button = (event.target as HTMLElement).closest<HTMLElement>('button')
    if (button)
      acted.push(`${button.closest<HTMLElement>('[data-job-id]')!.dataset.jobId} ${button.dataset.action}`)
  })
  frames = []
  guard = guardRowClicks(root, { now: () => time, placeOf, onRefused: job => told.push(job), nextFrame: step => frames.push(step) })
})
afterEach(() => {
  guard.stop()
  root.remove()
})

const box = (index: number) => root.querySelector<HTMLElement>(`[data-index="${index}"]`)!
const button = (index: number, action = 'remove') => box(index).querySelector<HTMLButtonElement>(`button[data-action="${action}"]`)!
// The mutation observer answers in a microtask.
const settled = () => new Promise<void>(resolve => setTimeout(resolve, 0))

function press(target: HTMLElement, detail: number) {
  target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail }))
}
function release(target: HTMLElement, detail: number) {
  target.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, detail }))
  target.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }))
}
function click(target: HTMLElement, detail = 1) {
  press(target, detail)
  release(target, detail)
}

// The two rows' jobs trade places, as a list kept by position shows it when a job joins above.
function swapJobs() {
  box(0).firstElementChild!.setAttribute('data-job-id', 'b')
  box(1).firstElementChild!.setAttribute('data-job-id', 'a')
}

// The user turns the wheel over the list.
function turnWheel() {
  root.querySelector('.list')!.dispatchEvent(new WheelEvent('wheel', { bubbles: true, deltaY: 120 }))
}

// The list scrolls by `px`: every row stands that much higher on the screen.
function scrollBy(px: number) {
  scrolled += px
  root.querySelector('.list')!.dispatchEvent(new Event('scroll'))
}

// The user turns the wheel, and the list scrolls by `px`.
function wheelBy(px: number) {
  turnWheel()
  scrollBy(px)
}

// A job joins above the rows in view and the list scrolls to keep them where they were.
function joinAboveAndKeepInPlace() {
  box(0).style.transform = 'translateY(90px)'
  box(1).style.transform = 'translateY(180px)'
  scrolled += 90
}

// A job joins below the rows, and its row comes into view.
function addRow() {
  const added = box(1).cloneNode(true) as HTMLElement
  added.dataset.index = '2'
  added.style.transform = 'translateY(180px)'
  added.querySelector('article')!.dataset.jobId = 'c'
  root.querySelector('.spacer')!.append(added)
}

// The user makes the window narrower: the rows are narrower, taller and lower.
function narrowWindow() {
  window.dispatchEvent(new Event('resize'))
  box(0).style.width = '400px'
  box(0).style.height = '120px'
  box(1).style.width = '400px'
  box(1).style.height = '120px'
  box(1).style.transform = 'translateY(120px)'
}

// The first record changed: its row is taller, and the one below moved down.
function firstGrows() {
  box(0).style.height = '130px'
  box(1).style.transform = 'translateY(130px)'
}

// The user opens the first record's details: the same, by the user's click.
function openDetails() {
  const summary = box(0).querySelector('summary')!
  summary.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail: 1 }))
  summary.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 }))
  firstGrows()
}

// Something the program shows above the list (an error box) pushes every row down.
function pushedDown() {
  box(0).style.transform = 'translateY(90px)'
  box(1).style.transform = 'translateY(180px)'
}

// What happens to the list, by a job's change (`byJob`) or by the user,
// and how long before the press: then a click, whether it acted, and
// whether the page was told that it was refused.
const cases: { name: string, byJob?: boolean, change: () => void, wait: number, detail: number, at?: () => HTMLElement, acts: boolean, tells?: boolean }[] = [
  { name: 'a single click on a row of a view just opened acts', change: () => {}, wait: 0, detail: 1, acts: true },
  { name: 'the second click of a double click does nothing, silently', change: () => {}, wait: 0, detail: 2, acts: false, tells: false },
  { name: 'nor the third', change: () => {}, wait: ROW_SETTLE_MS, detail: 3, acts: false, tells: false },
  { name: 'a press just after another job came to the row does nothing, and says so', byJob: true, change: swapJobs, wait: ROW_SETTLE_MS - 1, detail: 1, acts: false, tells: true },
  { name: 'so does the second click of a double click on it', byJob: true, change: swapJobs, wait: 300, detail: 2, acts: false, tells: true },
  { name: 'a person\'s time later, a click acts on the job now there', byJob: true, change: swapJobs, wait: ROW_SETTLE_MS, detail: 1, acts: true },
  { name: 'a press 600 ms after the row moved up does nothing', byJob: true, change: () => { box(1).style.transform = 'translateY(0px)' }, wait: 600, detail: 1, at: () => button(1), acts: false, tells: true },
  { name: 'a row that was given its place again but did not move is still', byJob: true, change: () => { box(1).style.transform = 'translateY(90px)' }, wait: 0, detail: 1, at: () => button(1), acts: true },
  { name: 'the row above the one that moved is still', byJob: true, change: () => { box(1).style.transform = 'translateY(40px)' }, wait: 0, detail: 1, acts: true },
  { name: 'a row kept in place to a pixel is still', byJob: true, change: () => { box(1).style.transform = 'translateY(91px)' }, wait: 0, detail: 1, at: () => button(1), acts: true },
  { name: 'a row that moved by two pixels has moved', byJob: true, change: () => { box(1).style.transform = 'translateY(92px)' }, wait: 0, detail: 1, at: () => button(1), acts: false, tells: true },
  { name: 'rows kept in place on the screen while a job joins above are still', byJob: true, change: joinAboveAndKeepInPlace, wait: 0, detail: 1, acts: true },
  { name: 'a job\'s row that came into place just now does nothing', byJob: true, change: addRow, wait: 150, detail: 1, at: () => box(2).querySelector('button')!, acts: false, tells: true },
  { name: 'a record that grew pushes the row below', change: firstGrows, wait: 600, detail: 1, at: () => button(1), acts: false, tells: true },
  { name: 'rows pushed down by what the program put above them do nothing, and say so', change: pushedDown, wait: 600, detail: 1, at: () => button(0), acts: false, tells: true },
  { name: 'so does the row that came under the pointer', change: pushedDown, wait: 900, detail: 1, at: () => button(1), acts: false, tells: true },
  { name: 'a scroll no input started (a shorter list clamps it) moves rows too', change: () => scrollBy(-45), wait: 600, detail: 1, acts: false, tells: true },
  { name: 'a row whose buttons changed does nothing', change: () => { button(0, 'retry').dataset.action = 'cancel' }, wait: 600, detail: 1, acts: false, tells: true },
  { name: 'a key press (detail 0) acts however the list moved', byJob: true, change: swapJobs, wait: 0, detail: 0, acts: true },
  // What the user does makes no row new.
  { name: 'rows the user scrolls are still', change: () => wheelBy(45), wait: 0, detail: 1, acts: true },
  { name: 'a row the user scrolled into view acts at once', change: () => { turnWheel(); addRow() }, wait: 0, detail: 1, at: () => box(2).querySelector('button')!, acts: true },
  { name: 'rows scrolled far show other jobs, which act at once', change: () => {
    turnWheel()
    box(0).firstElementChild!.setAttribute('data-job-id', 'x')
    box(1).firstElementChild!.setAttribute('data-job-id', 'y')
  }, wait: 0, detail: 1, acts: true },
  { name: 'rows moved by a narrower window act at once', change: narrowWindow, wait: 0, detail: 1, at: () => button(1), acts: true },
  { name: 'the row below a record whose details the user opened acts at once', change: openDetails, wait: 0, detail: 1, at: () => button(1), acts: true },
  { name: 'so does the record itself', change: openDetails, wait: 0, detail: 1, acts: true },
]

// The view has been open a moment: the rows it first showed have settled.
function opened() {
  time += USER_MOVE_MS
  drawFrames(LANDING_FRAMES)
}

describe('guardRowClicks', () => {
  it.each(cases)('$name', async ({ byJob, change, wait, detail, at, acts, tells }) => {
    opened()
    if (byJob)
      guard.jobsChanged()
    change()
    await settled()
    time += wait
    const target = at?.() ?? button(0)
    click(target, detail)
    expect(acted.length > 0).toBe(acts)
    if (tells !== undefined)
      expect(told.length > 0).toBe(tells)
  })

  it('a job\'s change counts until it has landed, then the list is the user\'s again', async () => {
    guard.jobsChanged()
    drawFrames(LANDING_FRAMES - 1)
    box(1).style.transform = 'translateY(0px)'
    await settled()
    drawFrames(1)
    box(0).style.transform = 'translateY(90px)'
    await settled()
    time += 600
    click(button(1))
    click(button(0))
    expect(acted).toEqual(['a remove'])
    expect(told).toEqual(['b'])
  })

  it('a row that moves between the press and the release does nothing', async () => {
    press(button(0), 1)
    guard.jobsChanged()
    box(0).style.transform = 'translateY(10px)'
    await settled()
    time += 50
    release(button(0), 1)
    expect(acted).toEqual([])
    expect(told).toEqual(['a'])
  })

  it('a press on one button released on another job\'s does nothing', async () => {
    press(button(0), 1)
    guard.jobsChanged()
    box(0).firstElementChild!.setAttribute('data-job-id', 'b')
    release(button(0), 1)
    expect(acted).toEqual([])
  })

  it('a press and a release on the same still button acts, each time', () => {
    click(button(0, 'retry'))
    time += 1000
    click(button(1))
    expect(acted).toEqual(['a retry', 'b remove'])
    expect(told).toEqual([])
  })

  // Two presses on 删文件 some way apart: the first removes its row and the
  // next job slides up under the pointer a moment later.
  it.each([550, 600, 750, 1000])('a second press %i ms after the first does not act on the job that slid up', async (gap) => {
    click(button(0))
    time += 50
    guard.jobsChanged()
    box(1).remove()
    box(0).firstElementChild!.setAttribute('data-job-id', 'b')
    await settled()
    time += gap - 50
    click(button(0))
    expect(acted).toEqual(['a remove'])
    expect(told).toEqual(['b'])
  })

  it('a row that keeps moving is never clicked until it stands still', async () => {
    for (let step = 1; step <= 5; step += 1) {
      guard.jobsChanged()
      box(0).style.transform = `translateY(${step * 90}px)`
      await settled()
      time += ROW_SETTLE_MS - 100
      click(button(0))
    }
    expect(acted).toEqual([])
    time += 100
    click(button(0))
    expect(acted).toEqual(['a remove'])
  })
})
