import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { NewJobRequest, ProbeResult } from '../../src/api/types'
import { useEngineStore } from '../../src/stores/engine'
import { useSettingsStore } from '../../src/stores/settings'
import { ROW_SETTLE_MS } from '../../src/lib/rowClicks'
import NewDownloadView from '../../src/views/NewDownloadView.vue'
import { deferred, installFakeBridge, removeBridge, type FakeBridge } from '../support/fakeBridge'
import { makeJob, makeReport, makeSettings } from '../support/records'

let pinia: Pinia
let wrapper: VueWrapper | null = null

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
})
afterEach(() => {
  vi.useRealTimers()
  wrapper?.unmount()
  wrapper = null
  removeBridge()
})

const playlist: ProbeResult = {
  id: 'feed',
  title: 'Test Feed',
  uploader: 'Feed Owner',
  duration: null,
  thumbnail: null,
  webpageUrl: 'http://127.0.0.1:8000/feed.xml',
  extractor: 'Generic',
  isLive: false,
  kind: 'playlist',
  entries: [1, 2, 3].map(n => ({ index: n, id: 'unknown', title: `Clip ${n}`, url: `http://127.0.0.1:8000/clip.mp4?n=${n}`, uploader: null, duration: 6, thumbnail: null })),
  formats: [],
  chapters: [],
}

const video: ProbeResult = {
  ...playlist,
  id: 'page',
  title: 'Chaptered clip',
  kind: 'video',
  duration: 6,
  webpageUrl: 'http://127.0.0.1:8000/page.html',
  entries: [],
  formats: [
    { formatId: 'audio=128000', ext: 'm4a', width: null, height: null, fps: null, vcodec: null, acodec: 'mp4a.40.2', filesize: null, tbr: 128, formatNote: 'DASH audio', kind: 'audio' },
    { formatId: 'video=60000', ext: 'mp4', width: 320, height: 240, fps: 25, vcodec: 'avc1.64000d', acodec: null, filesize: null, tbr: 60, formatNote: 'DASH video', kind: 'video' },
  ],
  chapters: [
    { startTime: 0, endTime: 2, title: 'Opening' },
    { startTime: 2, endTime: 4, title: 'Middle' },
    { startTime: 4, endTime: 6, title: 'Ending' },
  ],
}

function bridge(probe: () => unknown): FakeBridge {
  return installFakeBridge({
    get_settings: () => makeSettings({ downloadDir: ' /home/user/Videos ', concurrency: 2 }),
    probe_media: probe,
    enqueue_job: args => makeJob({ url: (args.request as NewJobRequest).url }),
    enqueue_jobs: args => (args.requests as NewJobRequest[]).map((r, i) => makeJob({ id: `j${i}`, url: r.url })),
  })
}

async function mountView() {
  wrapper = mount(NewDownloadView, { global: { plugins: [pinia] } })
  await flushPromises()
  return wrapper
}

const byTestId = (id: string) => wrapper!.find(`[data-testid="${id}"]`)

async function probe(link: string) {
  await wrapper!.find('#media-url').setValue(link)
  await byTestId('probe-button').trigger('click')
  await flushPromises()
}

describe('new download view', () => {
  it('after 继续添加 the view is back at the top with the link field focused', async () => {
    vi.useFakeTimers({ toFake: ['performance'] })
    bridge(() => video)
    wrapper = mount(NewDownloadView, { global: { plugins: [pinia] }, attachTo: document.body })
    await flushPromises()
    await probe('http://127.0.0.1:8000/page.html')
    await byTestId('enqueue-button').trigger('click')
    await flushPromises()
    const scroller = wrapper.element as HTMLElement
    scroller.scrollTop = 400
    ;(byTestId('continue-adding').element as HTMLElement).focus()

    // Once it has been seen: a click sooner would be taken for one meant for 加入队列.
    vi.advanceTimersByTime(ROW_SETTLE_MS)
    await byTestId('continue-adding').trigger('click')
    await flushPromises()
    expect(document.activeElement).toBe(wrapper.find('#media-url').element)
    expect(scroller.scrollTop).toBe(0)
  })

  // A double click on 加入队列: the second click lands on 继续添加, which
  // took its place under the pointer. A single video and a playlist.
  it.each([
    { name: '加入队列', result: video, command: 'enqueue_job', count: 1 },
    { name: '批量加入队列', result: playlist, command: 'enqueue_jobs', count: 3 },
  ])('a double click on $name queues once and the confirmation stays, saying why', async ({ result, command, count }) => {
    vi.useFakeTimers({ toFake: ['performance', 'setTimeout', 'clearTimeout'] })
    try {
      const fake = bridge(() => result)
      wrapper = mount(NewDownloadView, { global: { plugins: [pinia] }, attachTo: document.body })
      await flushPromises()
      await probe('http://127.0.0.1:8000/page.html')
      const click = (element: Element, detail: number) => {
        element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail }))
        element.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, detail }))
        element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }))
      }
      click(byTestId('enqueue-button').element, 1)
      await flushPromises()
      vi.advanceTimersByTime(120)
      click(byTestId('continue-adding').element, 2)
      await flushPromises()
      expect(fake.invoked(command)).toHaveLength(1)
      expect(byTestId('enqueue-success').text()).toContain(`已加入队列 ${count} 个任务`)
      expect(byTestId('click-refused').text()).toBe('按钮刚出现，这次点击未执行')
      vi.advanceTimersByTime(100)
      await flushPromises()
      expect(byTestId('click-refused-live').text()).toBe('按钮刚出现，这次点击未执行')

      // A person's time later, 继续添加 clears the form.
      vi.advanceTimersByTime(1000)
      click(byTestId('continue-adding').element, 1)
      await flushPromises()
      expect(byTestId('enqueue-success').exists()).toBe(false)
      expect(byTestId('media-card').exists()).toBe(false)
    }
    finally {
      vi.useRealTimers()
    }
  })

  it('offers the presets as one radio group: one Tab stop, the arrow keys choose', async () => {
    bridge(() => playlist)
    wrapper = mount(NewDownloadView, { global: { plugins: [pinia] }, attachTo: document.body })
    await flushPromises()
    const group = byTestId('preset-cards')
    const radios = () => group.findAll('[role="radio"]')
    const chosen = () => radios().filter(r => r.attributes('aria-checked') === 'true').map(r => r.attributes('data-testid'))
    const tabStops = () => radios().filter(r => r.attributes('tabindex') === '0').map(r => r.attributes('data-testid'))
    expect(group.attributes('role')).toBe('radiogroup')
    expect(radios()).toHaveLength(5)
    expect(chosen()).toEqual(['preset-best'])
    expect(tabStops()).toEqual(['preset-best'])

    await group.trigger('keydown', { key: 'ArrowRight' })
    expect(chosen()).toEqual(['preset-mp4-1080'])
    expect(tabStops()).toEqual(['preset-mp4-1080'])
    expect(document.activeElement).toBe(byTestId('preset-mp4-1080').element)
    expect(byTestId('footer-label').text()).toMatch(/^当前预设：MP4 1080p/)

    // For a playlist the custom card is disabled: the arrows pass it by.
    await probe('http://127.0.0.1:8000/feed.xml')
    await byTestId('preset-audio').trigger('click')
    await group.trigger('keydown', { key: 'ArrowRight' })
    expect(chosen()).toEqual(['preset-best'])
    await group.trigger('keydown', { key: 'End' })
    expect(chosen()).toEqual(['preset-audio'])
  })

  it('gives the keyboard to 继续添加 after a success and back to the button after a failure', async () => {
    let refuse = true
    installFakeBridge({
      get_settings: () => makeSettings({ downloadDir: '/home/user/Videos' }),
      probe_media: () => video,
      enqueue_job: (args) => {
        if (refuse)
          throw { code: 'invalid_output_dir', message: '下载目录不可用', detail: null }
        return makeJob({ url: (args.request as NewJobRequest).url })
      },
    })
    wrapper = mount(NewDownloadView, { global: { plugins: [pinia] }, attachTo: document.body })
    await flushPromises()
    await probe('http://127.0.0.1:8000/page.html')
    const press = async () => {
      const button = byTestId('enqueue-button').element as HTMLButtonElement
      button.focus()
      button.click()
      // As in the window: the button loses the focus while it is disabled.
      button.blur()
      await flushPromises()
    }

    await press()
    expect(byTestId('enqueue-error').exists()).toBe(true)
    expect(document.activeElement).toBe(byTestId('enqueue-button').element)

    refuse = false
    await press()
    expect(byTestId('enqueue-success').exists()).toBe(true)
    expect(document.activeElement).toBe(byTestId('continue-adding').element)
  })

  it('opens the folder dialog on the folder chosen now', async () => {
    const fake = bridge(() => video)
    fake.handle('plugin:dialog|open', () => '/home/user/Clips')
    await mountView()
    const change = () => wrapper!.findAll('button').find(b => b.text() === '更改')!
    await change().trigger('click')
    await flushPromises()
    await change().trigger('click')
    await flushPromises()
    expect(fake.invoked('plugin:dialog|open')).toEqual([
      { options: { directory: true, multiple: false, title: '选择下载目录', defaultPath: '/home/user/Videos' } },
      { options: { directory: true, multiple: false, title: '选择下载目录', defaultPath: '/home/user/Clips' } },
    ])
    expect(byTestId('output-dir').text()).toBe('/home/user/Clips')
  })

  it('follows a save of the folder that ends after it opened, until the user chooses one', async () => {
    const fake = bridge(() => video)
    fake.handle('plugin:dialog|open', () => '/home/user/Clips')
    await mountView()
    expect(byTestId('output-dir').text()).toBe('/home/user/Videos')
    const settings = useSettingsStore()
    settings.settings = { ...settings.settings, downloadDir: '/mnt/share/new' }
    await flushPromises()
    expect(byTestId('output-dir').text()).toBe('/mnt/share/new')
    // Reset to the default: the user's Downloads folder.
    fake.handle('plugin:path|download_dir', () => '/home/user/Downloads')
    settings.settings = { ...settings.settings, downloadDir: '' }
    await flushPromises()
    expect(byTestId('output-dir').text()).toBe('/home/user/Downloads')
    // Chosen here: the form's own from now on.
    await wrapper!.findAll('button').find(b => b.text() === '更改')!.trigger('click')
    await flushPromises()
    settings.settings = { ...settings.settings, downloadDir: '/mnt/share/later' }
    await flushPromises()
    expect(byTestId('output-dir').text()).toBe('/home/user/Clips')
  })

  it.each([
    { name: 'links on lines of their own', text: 'http://a.test/1.mp4\nhttp://a.test/2.mp4\r\nhttps://a.test/3', count: 3 },
    { name: 'links a blank apart', text: ' https://a.test/1  www.a.test/2 ', count: 2 },
  ])('takes no text holding several links, says so, and probes nothing: $name', async ({ text, count }) => {
    const fake = bridge(() => video)
    await mountView()
    const field = wrapper!.find('#media-url')
    await field.setValue('http://kept.test/v')
    const data = new DataTransfer()
    data.setData('text/plain', text)
    const paste = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true })
    field.element.dispatchEvent(paste)
    await flushPromises()
    expect(paste.defaultPrevented).toBe(true)
    expect(byTestId('link-message').text()).toContain(`${count} 个链接`)
    expect((field.element as HTMLInputElement).value).toBe('http://kept.test/v')

    // Typed or put there otherwise, the probe refuses it too.
    await field.setValue(text.replace(/\s+/g, ' '))
    await byTestId('probe-button').trigger('click')
    await flushPromises()
    expect(fake.invoked('probe_media')).toEqual([])
    expect(byTestId('link-message').text()).toContain('一次只能解析一个链接')

    // One link pasted alone goes in as before.
    await field.setValue('')
    const one = new DataTransfer()
    one.setData('text/plain', 'http://a.test/1.mp4\n')
    const single = new ClipboardEvent('paste', { clipboardData: one, bubbles: true, cancelable: true })
    field.element.dispatchEvent(single)
    expect(single.defaultPrevented).toBe(false)
    expect(byTestId('link-message').exists()).toBe(false)
  })

  describe('粘贴', () => {
    const typed = 'http://kept.test/v'
    const link = 'https://a.test/watch?v=1'

    // The web engine's own clipboard reads only text/plain and answers "" for
    // any other clipboard: the page must never ask it.
    function stubEngineClipboard() {
      const readText = vi.fn(async () => '')
      Object.defineProperty(navigator, 'clipboard', { value: { readText }, configurable: true })
      return readText
    }

    async function pasteWith(read: () => unknown) {
      const fake = bridge(() => video)
      fake.handle('plugin:clipboard|read_text', read)
      const readText = stubEngineClipboard()
      await mountView()
      await wrapper!.find('#media-url').setValue(typed)
      await byTestId('paste-link').trigger('click')
      await flushPromises()
      expect(fake.invoked('plugin:clipboard|read_text')).toEqual([{}])
      expect(readText).not.toHaveBeenCalled()
      expect(fake.invoked('probe_media')).toEqual([])
      return (wrapper!.find('#media-url').element as HTMLInputElement).value
    }

    it.each([
      { name: 'a link', clipboard: link },
      { name: 'a link among blanks and line ends', clipboard: ` \r\n\t${link} \n\u3000` },
      { name: 'one link in a sentence', clipboard: `看这个 ${link}` },
    ])('puts the clipboard\'s text in place of the link, trimmed, and probes nothing: $name', async ({ clipboard }) => {
      expect(await pasteWith(() => clipboard)).toBe(clipboard.trim())
      expect(byTestId('link-message').exists()).toBe(false)
    })

    it.each([
      { name: 'no text (a picture alone, or nothing)', read: () => null },
      { name: 'blanks alone', read: () => ' \n\t ' },
      { name: 'an answer that is no text', read: () => 5 },
      {
        name: 'a read that fails',
        read: () => {
          throw { code: 'unknown', message: 'clipboard gone', detail: null }
        },
      },
    ])('leaves the typed link as it was: $name', async ({ read }) => {
      expect(await pasteWith(read)).toBe(typed)
      expect(byTestId('link-message').exists()).toBe(false)
    })

    it('refuses a text holding several links and keeps the typed one', async () => {
      expect(await pasteWith(() => `${link}\nhttps://a.test/watch?v=2\n`)).toBe(typed)
      expect(byTestId('link-message').text()).toContain('2 个链接')
    })

    it('leaves the field as it was outside the desktop window', async () => {
      const readText = stubEngineClipboard()
      installFakeBridge({ get_settings: () => makeSettings() })
      await mountView()
      removeBridge()
      await wrapper!.find('#media-url').setValue(typed)
      await byTestId('paste-link').trigger('click')
      await flushPromises()
      expect((wrapper!.find('#media-url').element as HTMLInputElement).value).toBe(typed)
      expect(readText).not.toHaveBeenCalled()
    })

    // The view, with a clipboard whose first `count` reads answer only when the test resolves them.
    async function mountWithHeldClipboard(count: number) {
      const fake = bridge(() => video)
      const answers = Array.from({ length: count }, () => deferred<unknown>())
      let asked = 0
      fake.handle('plugin:clipboard|read_text', () => answers[asked++]!.promise)
      await mountView()
      return answers
    }

    it('keeps what the user typed while the clipboard was on its way', async () => {
      const answers = await mountWithHeldClipboard(2)
      const field = wrapper!.find('#media-url')
      await byTestId('paste-link').trigger('click')
      await field.setValue(typed)
      answers[0]!.resolve(link)
      await flushPromises()
      expect((field.element as HTMLInputElement).value).toBe(typed)
      // Nor does a refusal of a late text of several links speak over it.
      await byTestId('paste-link').trigger('click')
      await field.setValue(`${typed}/more`)
      answers[1]!.resolve(`${link}\nhttps://a.test/watch?v=2`)
      await flushPromises()
      expect((field.element as HTMLInputElement).value).toBe(`${typed}/more`)
      expect(byTestId('link-message').exists()).toBe(false)
    })

    it('says the button is busy until the clipboard has answered', async () => {
      const answers = await mountWithHeldClipboard(2)
      const button = byTestId('paste-link')
      expect(button.attributes('aria-busy')).toBe('false')
      await button.trigger('click')
      await button.trigger('click')
      expect(button.attributes('aria-busy')).toBe('true')
      answers[0]!.resolve(link)
      await flushPromises()
      expect((wrapper!.find('#media-url').element as HTMLInputElement).value).toBe(link)
      expect(button.attributes('aria-busy')).toBe('true')
      answers[1]!.resolve(null)
      await flushPromises()
      expect(button.attributes('aria-busy')).toBe('false')
      expect((wrapper!.find('#media-url').element as HTMLInputElement).value).toBe(link)
    })
  })

  it('probes a playlist, queues the chosen entries and starts again', async () => {
    vi.useFakeTimers({ toFake: ['performance'] })
    const fake = bridge(() => playlist)
    await mountView()
    expect(byTestId('output-dir').text()).toBe('/home/user/Videos')
    expect(byTestId('probe-button').attributes('disabled')).toBeDefined()

    await probe('  http://127.0.0.1:8000/feed.xml  ')
    expect(fake.invoked('probe_media')).toEqual([{ url: 'http://127.0.0.1:8000/feed.xml' }])
    expect(byTestId('new-hint').exists()).toBe(false)
    expect(byTestId('entry-count').text()).toBe('已选 3 / 3 项，默认全选')
    expect(byTestId('toggle-all').text()).toBe('取消全选')
    expect(byTestId('preset-custom').attributes('disabled')).toBeDefined()

    await wrapper!.findAll('[data-testid="entry-row"] input')[1]!.setValue(false)
    expect(byTestId('entry-count').text()).toBe('已选 2 / 3 项，默认全选')
    expect(byTestId('footer-label').text()).toBe('当前预设：最佳画质 · 已选 2 项 · 并发 2')
    expect(byTestId('enqueue-button').text()).toBe('批量加入队列（2）')

    await byTestId('enqueue-button').trigger('click')
    await flushPromises()
    const [{ requests }] = fake.invoked('enqueue_jobs') as [{ requests: NewJobRequest[] }]
    expect(requests.map(r => [r.url, r.title, r.uploader, r.preset, r.outputDir])).toEqual([
      ['http://127.0.0.1:8000/clip.mp4?n=1', 'Clip 1', 'Feed Owner', 'best', '/home/user/Videos'],
      ['http://127.0.0.1:8000/clip.mp4?n=3', 'Clip 3', 'Feed Owner', 'best', '/home/user/Videos'],
    ])
    expect(byTestId('enqueue-success').text()).toContain('已加入队列 2 个任务')

    vi.advanceTimersByTime(ROW_SETTLE_MS)
    await byTestId('continue-adding').trigger('click')
    expect(byTestId('media-card').exists()).toBe(false)
    expect((wrapper!.find('#media-url').element as HTMLInputElement).value).toBe('')
    expect(byTestId('new-hint').exists()).toBe(true)
  })

  it('builds exact streams and sections from chapters for a single video', async () => {
    const fake = bridge(() => video)
    await mountView()
    await probe('http://127.0.0.1:8000/page.html')
    expect(byTestId('media-meta').text()).toBe('Feed Owner · Generic · 0:06')

    await byTestId('preset-custom').trigger('click')
    expect(byTestId('footer-label').text()).toBe('当前预设：自定义 video=60000 + audio=128000 · 并发 2')

    await byTestId('advanced-toggle').trigger('click')
    const chapterBoxes = wrapper!.findAll('[data-testid="chapter-row"] input')
    await chapterBoxes[2]!.setValue(true)
    await chapterBoxes[0]!.setValue(true)
    expect((byTestId('sections-field').element as HTMLInputElement).value).toBe('*00:00:00-00:00:02,*00:00:04-00:00:06')
    expect(byTestId('chip-intro').exists()).toBe(false)

    await byTestId('enqueue-button').trigger('click')
    await flushPromises()
    const [{ request }] = fake.invoked('enqueue_job') as [{ request: NewJobRequest }]
    expect(Object.keys(request)).toEqual(['url', 'preset', 'outputDir', 'options', 'title', 'uploader', 'thumbnail', 'duration'])
    expect(request).toMatchObject({
      url: 'http://127.0.0.1:8000/page.html',
      preset: 'custom:video=60000+audio=128000',
      title: 'Chaptered clip',
      thumbnail: null,
      duration: 6,
    })
    expect(request.options!.sections).toBe('*00:00:00-00:00:02,*00:00:04-00:00:06')
  })

  it('shows a refused range under the sections field, opening the advanced options', async () => {
    const fake = bridge(() => video)
    fake.handle('enqueue_job', () => {
      throw { code: 'invalid_sections', message: '片段的开始时间超出了视频时长', detail: '60-120 starts at or after the end of the video (6 s)' }
    })
    await mountView()
    await probe('http://127.0.0.1:8000/page.html')
    await byTestId('advanced-toggle').trigger('click')
    await byTestId('sections-field').setValue('*00:01:00-00:02:00')
    await byTestId('advanced-toggle').trigger('click')
    expect(byTestId('sections-field').exists()).toBe(false)

    await byTestId('enqueue-button').trigger('click')
    await flushPromises()
    expect(byTestId('sections-error').text()).toBe('片段的开始时间超出了视频时长')
    expect(byTestId('sections-field').attributes('aria-describedby')).toBe('sections-error')
    expect(byTestId('enqueue-success').exists()).toBe(false)
  })

  it('clears sections built from chapters on a new probe but keeps a typed one', async () => {
    bridge(() => video)
    await mountView()
    await probe('http://127.0.0.1:8000/page.html')
    await byTestId('advanced-toggle').trigger('click')
    await wrapper!.findAll('[data-testid="chapter-row"] input')[1]!.setValue(true)
    await probe('http://127.0.0.1:8000/page.html?again')
    expect((byTestId('sections-field').element as HTMLInputElement).value).toBe('')

    await byTestId('sections-field').setValue('*1-2')
    await probe('http://127.0.0.1:8000/page.html?third')
    expect((byTestId('sections-field').element as HTMLInputElement).value).toBe('*1-2')
  })

  it('offers no separate streams without ffmpeg', async () => {
    bridge(() => video)
    await mountView()
    useEngineStore(pinia).report = makeReport({ ffmpeg: { name: 'ffmpeg', available: false, path: null, version: null, note: null } })
    await probe('http://127.0.0.1:8000/page.html')
    await byTestId('preset-custom').trigger('click')
    expect(byTestId('footer-label').text()).toBe('当前预设：自定义（未选择格式） · 并发 2')
    expect(byTestId('enqueue-button').attributes('disabled')).toBeDefined()
    expect(byTestId('custom-panel').text()).toContain('当前站点只提供分离的音视频流')
    expect(byTestId('ffmpeg-warning').exists()).toBe(true)
  })

  it('shows a failed probe in the error box, without the hint', async () => {
    bridge(() => {
      throw { code: 'unsupported_url', message: '不支持该链接', detail: 'ERROR: Unsupported URL: http://127.0.0.1:8000/nomedia.html' }
    })
    await mountView()
    await probe('http://127.0.0.1:8000/nomedia.html')
    expect(byTestId('error-message').text()).toBe('不支持该链接')
    expect(byTestId('error-code').text()).toBe('unsupported_url')
    expect(byTestId('error-detail').text()).toContain('Unsupported URL')
    expect(byTestId('new-hint').exists()).toBe(false)
    expect(byTestId('media-card').exists()).toBe(false)
  })
})
