import { createStaticVNode, h, render, type Component, type FunctionalComponent, type PropType, type VNode } from 'vue'

// Each icon is drawn once per size and class; every later use copies the
// finished SVG (Vue clones a static node it has mounted before) instead of
// building it again element by element and attribute by attribute. The rows
// of a long list come and go on every frame while it scrolls.
const drawn = new Map<Component, Map<string, VNode>>()
// Static nodes are never patched: a different icon in the same place must be
// a different node, which its own key makes it.
let drawings = 0

function iconNode(icon: Component, size: number, iconClass: string | undefined): VNode {
  let sizes = drawn.get(icon)
  if (!sizes) {
    sizes = new Map()
    drawn.set(icon, sizes)
  }
  const key = `${size} ${iconClass ?? ''}`
  let node = sizes.get(key)
  if (!node) {
    const box = document.createElement('div')
    render(h(icon, { size, class: iconClass }), box)
    node = createStaticVNode(box.innerHTML, 1)
    node.key = `static-icon-${drawings++}`
    render(null, box)
    sizes.set(key, node)
  }
  return node
}

export interface StaticIconProps {
  icon: Component
  size: number
  iconClass?: string
}

/**
 * A lucide icon with the same markup the icon component draws, made cheap to
 * mount many times: a functional component, without an instance of its own.
 */
const StaticIcon: FunctionalComponent<StaticIconProps> = props => iconNode(props.icon, props.size, props.iconClass)
StaticIcon.props = {
  icon: { type: [Object, Function] as PropType<Component>, required: true },
  size: { type: Number, required: true },
  iconClass: { type: String, default: undefined },
}
StaticIcon.inheritAttrs = false

export default StaticIcon
