import { afterEach, describe, expect, it } from 'vitest'
import { BRIDGE_MISSING_MESSAGE, invokeCommand, listenEvent, openDialog, resolveDownloadsDir, subscribe } from '../../src/bridge/shell'
import { installFakeBridge, removeBridge } from '../support/fakeBridge'

afterEach(removeBridge)

describe('without the desktop window', () => {
  it.each([
    ['invokeCommand', () => invokeCommand('get_settings')],
    ['listenEvent', () => listenEvent('job:added', () => {})],
    ['openDialog', () => openDialog({ directory: true, multiple: false, title: 't' })],
    ['resolveDownloadsDir', () => resolveDownloadsDir()],
  ])('%s rejects with a script error naming the missing bridge', async (_, call) => {
    await expect(call()).rejects.toThrow(BRIDGE_MISSING_MESSAGE)
  })
})

describe('with the desktop window', () => {
  it('looks the bridge up at call time and passes name and arguments through', async () => {
    const fake = installFakeBridge({ remove_job: () => null })
    await invokeCommand('remove_job', { id: 'a', deleteFile: true })
    expect(fake.invocations).toEqual([{ cmd: 'remove_job', args: { id: 'a', deleteFile: true } }])
  })

  it('sends an empty object for a command without arguments', async () => {
    const fake = installFakeBridge({ app_info: () => ({}) })
    await invokeCommand('app_info')
    expect(fake.invoked('app_info')).toEqual([{}])
  })

  it('passes the raw rejection value on', async () => {
    installFakeBridge({ probe_media: () => { throw { code: 'network', message: '网络错误', detail: null } } })
    await expect(invokeCommand('probe_media', { url: 'x' })).rejects.toEqual({ code: 'network', message: '网络错误', detail: null })
    await expect(invokeCommand('nope')).rejects.toBe('Command nope not found')
  })

  it.each([
    ['/home/user/Videos', '/home/user/Videos'],
    [null, null],
    [['/a', '/b'], null],
  ])('openDialog answer %o gives %o', async (answer, expected) => {
    const fake = installFakeBridge({ 'plugin:dialog|open': () => answer })
    const options = { directory: true, multiple: false as const, title: '选择默认下载目录' }
    expect(await openDialog(options)).toBe(expected)
    expect(fake.invoked('plugin:dialog|open')).toEqual([{ options }])
  })

  it('resolves the Downloads folder through the path plugin', async () => {
    installFakeBridge({ 'plugin:path|download_dir': () => '/home/user/Downloads' })
    expect(await resolveDownloadsDir()).toBe('/home/user/Downloads')
  })

  it('hands events to the handler and ends the subscription', async () => {
    const fake = installFakeBridge()
    const payloads: unknown[] = []
    const unlisten = await listenEvent('app:navigate', e => payloads.push(e.payload))
    fake.emit('app:navigate', 'queue')
    unlisten()
    fake.emit('app:navigate', 'history')
    expect(payloads).toEqual(['queue'])
  })
})

describe('subscribe', () => {
  it('hands payloads on until ended, and ending twice is harmless', async () => {
    const fake = installFakeBridge()
    const payloads: unknown[] = []
    const sub = subscribe('app:navigate', p => payloads.push(p))
    expect(await sub.ready).toBe(true)
    fake.emit('app:navigate', 'queue')
    sub.end()
    sub.end()
    fake.emit('app:navigate', 'history')
    expect(payloads).toEqual(['queue'])
    expect(fake.calls).toEqual(['listen:app:navigate', 'unlisten:app:navigate'])
  })

  it('ends a subscription ended before the shell confirmed it, on arrival', async () => {
    const fake = installFakeBridge()
    const payloads: unknown[] = []
    const sub = subscribe('app:navigate', p => payloads.push(p))
    sub.end()
    // The shell already delivers to the handler before its confirmation arrives.
    fake.emit('app:navigate', 'queue')
    expect(await sub.ready).toBe(false)
    expect(fake.listenerCount('app:navigate')).toBe(0)
    expect(payloads).toEqual([])
  })

  it('answers false when the shell refuses or is missing', async () => {
    const fake = installFakeBridge()
    fake.refuseListen.add('job:added')
    expect(await subscribe('job:added', () => {}).ready).toBe(false)
    removeBridge()
    expect(await subscribe('job:added', () => {}).ready).toBe(false)
  })
})
