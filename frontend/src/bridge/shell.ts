// The only module that touches the desktop window's injected bridge.
// The bridge is looked up at call time, so a page opened in a plain browser
// still loads and every facility fails with a readable script error.

export interface ShellEvent<T = unknown> {
  event: string
  payload: T
}

export type Unlisten = () => void

export interface ShellBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (event: ShellEvent) => void): Promise<Unlisten>
}

declare global {
  var __vexa: ShellBridge | undefined
}

export const BRIDGE_MISSING_MESSAGE = '未检测到桌面窗口的命令桥接（window.__vexa 不存在）'

function shellBridge(): ShellBridge {
  const bridge = globalThis.__vexa
  if (!bridge || typeof bridge.invoke !== 'function' || typeof bridge.listen !== 'function')
    throw new Error(BRIDGE_MISSING_MESSAGE)
  return bridge
}

export async function invokeCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await shellBridge().invoke(name, args)) as T
}

export async function listenEvent<T>(name: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten> {
  return shellBridge().listen(name, handler as (event: ShellEvent) => void)
}

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface DialogOptions {
  directory: boolean
  multiple: false
  title: string
  filters?: DialogFilter[]
  /** Where the dialog opens: a folder, or a file to show selected in its folder. */
  defaultPath?: string
}

export async function openDialog(options: DialogOptions): Promise<string | null> {
  const chosen = await invokeCommand<unknown>('plugin:dialog|open', { options })
  return typeof chosen === 'string' ? chosen : null
}

export async function resolveDownloadsDir(): Promise<string> {
  return invokeCommand<string>('plugin:path|download_dir', {})
}

/**
 * The desktop clipboard's text, in whichever text form its owner offers it
 * (the web engine's own clipboard reads only text/plain); null when the
 * clipboard holds no text, such as a picture alone. The window gives at most
 * the first MiB of a longer text.
 */
export async function readClipboardText(): Promise<string | null> {
  const text = await invokeCommand<unknown>('plugin:clipboard|read_text', {})
  return typeof text === 'string' ? text : null
}

export interface Subscription {
  /**
   * Settles true once the shell confirmed the subscription and it was not
   * ended meanwhile; false when the shell refused it or it was ended first.
   */
  readonly ready: Promise<boolean>
  /** Ends the subscription, also one the shell confirms only later. Safe to call twice. */
  end(): void
}

/**
 * Subscribes to an event without making the caller wait for the shell's
 * confirmation. Ending it before the confirmation arrives ends it on arrival,
 * and no payload reaches the handler after `end`.
 */
export function subscribe<T>(name: string, handler: (payload: T) => void): Subscription {
  let ended = false
  let unlisten: Unlisten | null = null
  const ready = (async () => {
    try {
      const stop = await listenEvent<T>(name, (e) => {
        if (!ended)
          handler(e.payload)
      })
      if (ended) {
        stop()
        return false
      }
      unlisten = stop
      return true
    }
    catch {
      return false
    }
  })()
  return {
    ready,
    end() {
      ended = true
      unlisten?.()
      unlisten = null
    },
  }
}
