// A stand-in for the desktop window's injected bridge: records every call in
// order, answers commands from handlers and lets a test emit events.
import type { ShellBridge, ShellEvent } from '../../src/bridge/shell'

type Handler = (args: Record<string, unknown>) => unknown

export interface FakeBridge {
  /** "invoke:<command>", "listen:<event>" and "unlisten:<event>", in call order. */
  calls: string[]
  invocations: { cmd: string, args: Record<string, unknown> }[]
  handle: (cmd: string, handler: Handler) => void
  /** Subscriptions to these events are refused by the shell. */
  refuseListen: Set<string>
  emit: (event: string, payload: unknown) => void
  listenerCount: (event: string) => number
  invoked: (cmd: string) => Record<string, unknown>[]
}

/**
 * Installs the fake on globalThis.__vexa. A handler's return value (or
 * promise) is the answer; a value it throws is the rejection, as the shell
 * passes an AppError through. A command without handler is rejected the way
 * the shell rejects an unknown command.
 */
export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const table = new Map(Object.entries(handlers))
  const listeners = new Map<string, Set<(event: ShellEvent) => void>>()

  const fake: FakeBridge = {
    calls: [],
    invocations: [],
    refuseListen: new Set(),
    handle: (cmd, handler) => void table.set(cmd, handler),
    emit(event, payload) {
      for (const listener of [...(listeners.get(event) ?? [])])
        listener({ event, payload })
    },
    listenerCount: event => listeners.get(event)?.size ?? 0,
    invoked: cmd => fake.invocations.filter(i => i.cmd === cmd).map(i => i.args),
  }

  const bridge: ShellBridge = {
    invoke(cmd, args) {
      fake.calls.push(`invoke:${cmd}`)
      fake.invocations.push({ cmd, args })
      const handler = table.get(cmd)
      if (!handler)
        return Promise.reject(`Command ${cmd} not found`)
      try {
        return Promise.resolve(handler(args))
      }
      catch (e) {
        return Promise.reject(e)
      }
    },
    listen(event, handler) {
      fake.calls.push(`listen:${event}`)
      if (fake.refuseListen.has(event))
        return Promise.reject(new Error(`listen ${event} refused`))
      const set = listeners.get(event) ?? new Set()
      set.add(handler)
      listeners.set(event, set)
      return Promise.resolve(() => {
        fake.calls.push(`unlisten:${event}`)
        set.delete(handler)
      })
    },
  }
  globalThis.__vexa = bridge
  return fake
}

export function removeBridge() {
  delete globalThis.__vexa
}

export function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}
