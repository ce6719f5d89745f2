import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h } from 'vue'
import ThumbImg from '../../src/components/ThumbImg.vue'
import { installFakeBridge, removeBridge } from '../support/fakeBridge'

afterEach(removeBridge)

// The cache lives for the page, so every test uses addresses of its own.
const twoRows = (url: string) => defineComponent({
  render: () => h('div', [h(ThumbImg, { url }), h(ThumbImg, { url })]),
})

describe('ThumbImg', () => {
  it('shares one get_thumbnail between two images of one address', async () => {
    const url = 'https://i.example.test/shared.jpg'
    const fake = installFakeBridge({ get_thumbnail: () => 'data:image/png;base64,QUJD' })
    const wrapper = mount(twoRows(url))
    expect(wrapper.findAll('img')).toHaveLength(0)

    await flushPromises()
    expect(fake.invoked('get_thumbnail')).toEqual([{ url }])
    const images = wrapper.findAll('img')
    expect(images).toHaveLength(2)
    for (const img of images) {
      expect(img.attributes()).toMatchObject({ src: 'data:image/png;base64,QUJD', alt: '', loading: 'lazy', referrerpolicy: 'no-referrer' })
    }
  })

  it('tries the remote address, then hides it for good when it fails to load', async () => {
    const url = 'ftp://i.example.test/odd.jpg'
    const fake = installFakeBridge({ get_thumbnail: () => null })
    const wrapper = mount(twoRows(url))
    await flushPromises()
    expect(wrapper.findAll('img').map(i => i.attributes('src'))).toEqual([url, url])

    await wrapper.find('img').trigger('error')
    expect(wrapper.findAll('img')).toHaveLength(0)
    expect(fake.invoked('get_thumbnail')).toHaveLength(1)
  })
})
