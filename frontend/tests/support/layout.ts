// happy-dom lays nothing out, so a virtualised list would see a 0 px window
// and render no row. Give every element a window's worth of client size.
export function stubClientSize(width = 900, height = 600) {
  const proto = HTMLElement.prototype
  const saved = ['clientWidth', 'clientHeight'].map(name => [name, Object.getOwnPropertyDescriptor(proto, name)] as const)
  Object.defineProperty(proto, 'clientWidth', { configurable: true, get: () => width })
  Object.defineProperty(proto, 'clientHeight', { configurable: true, get: () => height })
  return () => {
    for (const [name, descriptor] of saved) {
      if (descriptor)
        Object.defineProperty(proto, name, descriptor)
      else
        delete (proto as unknown as Record<string, unknown>)[name]
    }
  }
}
