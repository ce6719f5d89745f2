import { mount } from '@vue/test-utils'
import { Search } from 'lucide-vue-next'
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
})
