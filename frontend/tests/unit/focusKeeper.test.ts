import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { keepFocusAcrossDisabling } from '../../src/lib/focus'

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
