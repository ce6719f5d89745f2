import { mount } from '@vue/test-utils'
import { Inbox, RotateCcw, Trash2 } from 'lucide-vue-next'
import { describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref, type Component } from 'vue'
import StaticIcon from '../../src/components/StaticIcon'

function lucideMarkup(icon: Component, size: number, iconClass?: string) {
  const wrapper = mount(icon, { props: { size }, attrs: iconClass ? { class: iconClass } : {} })
  const html = wrapper.html()
  wrapper.unmount()
  return html
}

describe('StaticIcon', () => {
  it('draws the markup of the icon component, every time it is mounted', () => {
    const cases: [Component, number, string?][] = [[Inbox, 20, 'text-(--text-muted)'], [Trash2, 15], [Inbox, 15]]
    for (const [icon, size, iconClass] of cases) {
      const expected = lucideMarkup(icon, size, iconClass)
      // Several in one list: the later ones are copies of the first.
      const list = mount(() => h('div', [1, 2, 3].map(() => h(StaticIcon, { icon, size, iconClass }))))
      const drawn = list.findAll('svg')
      expect(drawn).toHaveLength(3)
      for (const svg of drawn)
        expect(svg.html()).toBe(expected)
      list.unmount()
    }
  })

  it('follows a change of icon in the same place', async () => {
    const icon = ref<Component>(RotateCcw)
    const host = mount(defineComponent(() => () => h('span', [h(StaticIcon, { icon: icon.value, size: 15 })])))
    expect(host.html()).toContain('lucide-rotate-ccw')
    icon.value = Trash2
    await nextTick()
    expect(host.html()).toContain('lucide-trash-2')
    expect(host.html()).not.toContain('lucide-rotate-ccw')
    expect(host.findAll('svg')).toHaveLength(1)
    host.unmount()
  })
})
