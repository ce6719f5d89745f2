import { mount } from '@vue/test-utils'
import { Download, Search } from 'lucide-vue-next'
import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import WaitingButton from '../../src/components/WaitingButton.vue'

describe('WaitingButton', () => {
  it('keeps the focus while it waits, shows a spinner and takes no press', async () => {
    const element = ref<HTMLButtonElement | null>(null)
    const wrapper = mount(WaitingButton, {
      props: { waiting: false, icon: Search, element, spinnerTestid: 'spinner' },
      slots: { default: '检查' },
      attachTo: document.body,
    })
    const button = wrapper.get('button').element
    expect(element.value).toBe(button)
    expect(wrapper.find('[data-testid="spinner"]').exists()).toBe(false)
    expect(wrapper.find('svg').exists()).toBe(true)
    await wrapper.get('button').trigger('click')
    expect(wrapper.emitted('press')).toHaveLength(1)

    button.focus()
    await wrapper.setProps({ waiting: true, unusable: true })
    expect(button.disabled).toBe(false)
    expect(button.getAttribute('aria-disabled')).toBe('true')
    expect(document.activeElement).toBe(button)
    expect(wrapper.get('[data-testid="spinner"]').classes()).toContain('animate-spin')
    await wrapper.get('button').trigger('click')
    expect(wrapper.emitted('press')).toHaveLength(1)

    await wrapper.setProps({ waiting: false })
    expect(button.disabled).toBe(true)
    expect(button.getAttribute('aria-disabled')).toBe('false')
    wrapper.unmount()
  })

  it.each([
    { name: 'a search that spins', icon: Search, motion: 'spin', shown: 'lucide-search', moves: 'animate-spin' },
    { name: 'a download that pulses', icon: Download, motion: 'pulse', shown: 'lucide-download', moves: 'animate-pulse' },
    { name: 'a search that stays still', icon: Search, motion: 'still', shown: 'lucide-search', moves: null },
    { name: 'no icon: a spinner', icon: undefined, motion: undefined, shown: 'lucide-loader-circle', moves: 'animate-spin' },
  ] as const)('shows that it waits with $name', async ({ icon, motion, shown, moves }) => {
    const wrapper = mount(WaitingButton, {
      props: { waiting: false, icon, motion, spinnerTestid: 'waiting' },
      slots: { default: '按' },
    })
    const icons = () => wrapper.findAll('svg')
    expect(icons()).toHaveLength(icon ? 1 : 0)
    await wrapper.setProps({ waiting: true })
    expect(icons()).toHaveLength(1)
    const waitingIcon = wrapper.get('[data-testid="waiting"]')
    expect(waitingIcon.classes()).toContain(shown)
    for (const motionClass of ['animate-spin', 'animate-pulse'])
      expect(waitingIcon.classes().includes(motionClass)).toBe(motionClass === moves)
    await wrapper.setProps({ waiting: false })
    expect(wrapper.find('[data-testid="waiting"]').exists()).toBe(false)
    expect(icons().every(svg => !svg.classes().some(c => c.startsWith('animate-')))).toBe(true)
  })
})
