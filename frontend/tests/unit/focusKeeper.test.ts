import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { keepFocusAcrossDisabling, keepFocusWithItsJob } from '../../src/lib/focus'

// The engine drops the focus of a control some time after it is disabled,
// with a focusout that names no next element; the tests play that part
// (the test DOM keeps the focus on a disabled control).
function dropFocus(control: HTMLButtonElement) {
  control.disabled = false
  control.blur()
  control.disabled = true
  control.dispatchEvent(new FocusEvent('focusout', { bubbles: true, relatedTarget: null }))
}

const settle = () => new Promise(resolve => setTimeout(resolve))

let stop: () => void
let check: HTMLButtonElement
let other: HTMLButtonElement

beforeEach(() => {
  document.body.innerHTML = '<button id="check">检查更新</button><button id="other">其他</button>'
  check = document.getElementById('check') as HTMLButtonElement
  other = document.getElementById('other') as HTMLButtonElement
  stop = keepFocusAcrossDisabling()
})
afterEach(() => {
  stop()
  document.body.innerHTML = ''
})

describe('keepFocusAcrossDisabling', () => {
  it('gives the focus back to a control once it is enabled again', async () => {
    check.focus()
    check.disabled = true
    dropFocus(check)
    expect(document.activeElement).toBe(document.body)
    check.disabled = false
    await settle()
    expect(document.activeElement).toBe(check)
  })

  it('leaves the focus where the user put it meanwhile', async () => {
    check.focus()
    check.disabled = true
    dropFocus(check)
    other.focus()
    check.disabled = false
    await settle()
    expect(document.activeElement).toBe(other)
  })

  it('does nothing for a control that was left while enabled', async () => {
    check.focus()
    check.blur()
    check.disabled = true
    check.disabled = false
    await settle()
    expect(document.activeElement).toBe(document.body)
  })

  it('gives a job row\'s button back only while the row shows the same job', async () => {
    document.body.insertAdjacentHTML('beforeend', '<div id="row" data-job-id="a"><button id="remove">删除记录</button></div>')
    const row = document.getElementById('row') as HTMLElement
    const remove = document.getElementById('remove') as HTMLButtonElement
    remove.focus()
    remove.disabled = true
    dropFocus(remove)
    // The job left the list: the row, kept by position, shows the next job
    // when its button is enabled again.
    row.dataset.jobId = 'b'
    remove.disabled = false
    await settle()
    expect(document.activeElement).toBe(document.body)

    remove.focus()
    remove.disabled = true
    dropFocus(remove)
    remove.disabled = false
    await settle()
    expect(document.activeElement).toBe(remove)
  })

  it.each([
    { change: 'nothing', to: (row: HTMLElement, button: HTMLElement) => void [row, button], back: true },
    { change: 'the row\'s job', to: (row: HTMLElement) => void (row.dataset.jobId = 'b'), back: false },
    { change: 'the button\'s action', to: (_row: HTMLElement, button: HTMLElement) => void (button.dataset.action = 'retry'), back: false },
  ])('gives a job\'s button back after $change changed: $back', async ({ to, back }) => {
    document.body.insertAdjacentHTML('beforeend', '<div id="row" data-job-id="a"><button id="cancel" data-action="cancel">取消</button></div>')
    const button = document.getElementById('cancel') as HTMLButtonElement
    button.focus()
    button.disabled = true
    dropFocus(button)
    to(document.getElementById('row')!, button)
    button.disabled = false
    await settle()
    expect(document.activeElement).toBe(back ? button : document.body)
  })

  it('stops watching when asked', async () => {
    stop()
    check.focus()
    check.disabled = true
    dropFocus(check)
    check.disabled = false
    await settle()
    expect(document.activeElement).toBe(document.body)
  })
})

describe('keepFocusWithItsJob', () => {
  // A row kept by position: its card and the button that holds the keyboard.
  let list: HTMLElement
  let row: HTMLElement
  let button: HTMLButtonElement
  let stopList: () => void
  beforeEach(() => {
    document.body.insertAdjacentHTML('beforeend', '<div id="list"><article id="row" tabindex="-1" data-job-id="a"><button id="act" data-action="cancel">取消</button><button id="log" data-action="log">查看日志</button></article></div>')
    list = document.getElementById('list')!
    row = document.getElementById('row')!
    button = document.getElementById('act') as HTMLButtonElement
    stopList = keepFocusWithItsJob(list)
  })
  afterEach(() => stopList())

  it.each([
    { change: 'the row shows another job', apply: () => void (row.dataset.jobId = 'b'), rests: 'card' },
    { change: 'the button does another action', apply: () => void (button.dataset.action = 'retry'), rests: 'card' },
    { change: 'the row shows another status', apply: () => void (row.dataset.status = 'cancelled'), rests: 'button' },
  ])('when $change, the focus rests on the $rests', async ({ apply, rests }) => {
    button.focus()
    apply()
    await settle()
    expect(document.activeElement).toBe(rests === 'card' ? row : button)
  })

  it('follows the user from button to button', async () => {
    button.focus()
    const log = document.getElementById('log') as HTMLButtonElement
    log.focus()
    row.dataset.status = 'failed'
    await settle()
    expect(document.activeElement).toBe(log)
  })
})
