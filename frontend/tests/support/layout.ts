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

// How far down the window `element` stands, by its transforms and its parents' scrolling.
function topOf(element: Element) {
  let top = 0
  for (let el: Element | null = element; el; el = el.parentElement) {
    const shift = /translateY\((-?[\d.]+)px\)/.exec((el as HTMLElement).style?.transform ?? '')
    top += shift ? Number(shift[1]) : 0
    if (el !== element)
      top -= el.scrollTop
  }
  return top
}

/**
 * Rows of a virtualised list laid out as the window would: every row
 * `height` px high, other elements as high as their client height, standing where the transforms of it and its parents put
 * it, less the scrolling of its parents. Enough for the click guard to see a
 * row move, and the virtualiser to place rows one below the other.
 */
export function stubRowLayout(height = 90) {
  const proto = HTMLElement.prototype
  const savedHeight = Object.getOwnPropertyDescriptor(proto, 'offsetHeight')!
  const savedRect = Object.getOwnPropertyDescriptor(Element.prototype, 'getBoundingClientRect')!
  Object.defineProperty(proto, 'offsetHeight', { configurable: true, get: () => height })
  Object.defineProperty(Element.prototype, 'getBoundingClientRect', {
    configurable: true,
    value(this: Element) {
      // A row and what is in it are a row high; anything else (the list's window) its client height.
      const tall = this.closest('[data-index]') ? height : (this as HTMLElement).clientHeight ?? height
      return DOMRect.fromRect({ x: 0, y: topOf(this), width: 900, height: tall })
    },
  })
  return () => {
    Object.defineProperty(proto, 'offsetHeight', savedHeight)
    Object.defineProperty(Element.prototype, 'getBoundingClientRect', savedRect)
  }
}
