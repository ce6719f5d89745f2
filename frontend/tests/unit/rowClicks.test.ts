import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { guardRowClicks, ROW_SETTLE_MS } from '../../src/lib/rowClicks'

// Two rows as a virtualised list lays them out: a positioned box per row
// holding the job's card and its buttons.
function makeList() {
  const root = document.createElement('div')
  root.innerHTML = `<div class="spacer" style="height: 180px">
    <div data-index="0" style="transform: translateY(0px)"><article data-job-id="a"><button data-action="remove">删除记录</button><button data-action="retry">重试</button></article></div>
    <div data-index="1" style="transform: translateY(90px)"><article data-job-id="b"><button data-action="remove">删除记录</button></article></div>
  </div>`
  document.body.append(root)
  return root
}

let root: HTMLElement
let time: number
let stop: () => void
let acted: string[]

beforeEach(() => {
  root = makeList()
  time = 1000
  acted = []
  // Below the root, as the rows' own handlers are: every click that reaches a button.
  root.querySelector('.spacer')!.addEventListener('click', (event) => {
    const button = (event.target as HTMLElement).closest<HTMLElement>('button')!
    acted.push(`${button.closest<HTMLElement>('[data-job-id]')!.dataset.jobId} ${button.dataset.action}`)
  })
  stop = guardRowClicks(root, ROW_SETTLE_MS, () => time)
  time += ROW_SETTLE_MS // the rows have stood still since they were shown
})
afterEach(() => {
  stop()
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

// What happens to the list after the first click, and how long before the
// next press: then a click, and what acted.
const cases: { name: string, change: () => void, wait: number, detail: number, at?: () => HTMLElement, acts: boolean }[] = [
  { name: 'a single click on a still row acts', change: () => {}, wait: 0, detail: 1, acts: true },
  { name: 'the second click of a double click does nothing', change: () => {}, wait: 0, detail: 2, acts: false },
  { name: 'nor the third', change: () => {}, wait: ROW_SETTLE_MS, detail: 3, acts: false },
  { name: 'a press just after the row showed another job does nothing', change: () => { box(0).firstElementChild!.setAttribute('data-job-id', 'b') }, wait: ROW_SETTLE_MS - 1, detail: 1, acts: false },
  { name: 'once the row has stood still, a click acts on the job now there', change: () => { box(0).firstElementChild!.setAttribute('data-job-id', 'b') }, wait: ROW_SETTLE_MS, detail: 1, acts: true },
  { name: 'a press just after the row moved up does nothing', change: () => { box(1).style.transform = 'translateY(0px)' }, wait: 100, detail: 1, at: () => button(1), acts: false },
  { name: 'a row that was given its place again but did not move is still', change: () => { box(1).style.transform = 'translateY(90px)' }, wait: 0, detail: 1, at: () => button(1), acts: true },
  { name: 'the row above the one that moved is still', change: () => { box(1).style.transform = 'translateY(40px)' }, wait: 0, detail: 1, acts: true },
  { name: 'a row that came into place just now does nothing', change: () => {
    const added = box(1).cloneNode(true) as HTMLElement
    added.dataset.index = '2'
    added.querySelector('article')!.dataset.jobId = 'c'
    root.querySelector('.spacer')!.append(added)
  }, wait: 150, detail: 1, at: () => box(2).querySelector('button')!, acts: false },
  { name: 'a key press (detail 0) acts however the list moved', change: () => { box(0).firstElementChild!.setAttribute('data-job-id', 'b') }, wait: 0, detail: 0, acts: true },
]

describe('guardRowClicks', () => {
  it.each(cases)('$name', async ({ change, wait, detail, at, acts }) => {
    change()
    await settled()
    time += wait
    const target = at?.() ?? button(0)
    const before = acted.length
    click(target, detail)
    expect(acted.length > before).toBe(acts)
  })

  it('a row that moves between the press and the release does nothing', async () => {
    press(button(0), 1)
    box(0).style.transform = 'translateY(10px)'
    await settled()
    time += 50
    release(button(0), 1)
    expect(acted).toEqual([])
  })

  it('a press on one button released on another job\'s does nothing', async () => {
    press(button(0), 1)
    box(0).firstElementChild!.setAttribute('data-job-id', 'b')
    release(button(0), 1)
    expect(acted).toEqual([])
  })

  it('a press and a release on the same still button acts, each time', () => {
    click(button(0, 'retry'))
    time += 1000
    click(button(1))
    expect(acted).toEqual(['a retry', 'b remove'])
  })
})

