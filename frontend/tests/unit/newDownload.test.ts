import { describe, expect, it } from 'vitest'
import type { ProbeChapter, ProbeFormat, ProbeResult } from '../../src/api/types'
import { defaultDownloadOptions } from '../../src/lib/downloadOptions'
import {
  audioHint,
  audioList,
  canEnqueue,
  chapterSection,
  clockText,
  codecShortName,
  defaultStreamChoice,
  effectivePreset,
  enqueueGuard,
  footerSuffix,
  formatDetailLine,
  playlistRequests,
  presetCards,
  presetLabel,
  resolutionText,
  sectionsFromChapters,
  selectedCategories,
  showsNoAudioWarning,
  singleRequest,
  toggleCategory,
  toggleChapter,
  videoList,
} from '../../src/lib/newDownload'

function fmt(formatId: string, kind: ProbeFormat['kind'], extra: Partial<ProbeFormat> = {}): ProbeFormat {
  return {
    formatId,
    ext: null,
    width: null,
    height: null,
    fps: null,
    vcodec: null,
    acodec: null,
    filesize: null,
    tbr: null,
    formatNote: null,
    kind,
    ...extra,
  }
}

function media(extra: Partial<ProbeResult> = {}): ProbeResult {
  return {
    id: 'v1',
    title: '标题',
    uploader: null,
    duration: null,
    thumbnail: null,
    webpageUrl: 'https://example.test/watch?v=1',
    extractor: null,
    isLive: false,
    kind: 'video',
    entries: [],
    formats: [],
    chapters: [],
    ...extra,
  }
}

const ids = (list: ProbeFormat[]) => list.map(f => f.formatId)

describe('stream lists', () => {
  const formats = [
    fmt('a-low', 'audio', { tbr: 64 }),
    fmt('v720', 'video', { height: 720, tbr: 1500 }),
    fmt('c360', 'combined', { height: 360, tbr: 600 }),
    fmt('v1080-low', 'video', { height: 1080, tbr: 2000 }),
    fmt('a-none', 'audio'),
    fmt('v1080-high', 'video', { height: 1080, tbr: 4000 }),
    fmt('direct', 'unknown'),
    fmt('a-high', 'audio', { tbr: 160 }),
    fmt('v1080-tie', 'video', { height: 1080, tbr: 2000 }),
    fmt('a-none-2', 'audio'),
  ]

  it('sorts video by height, then bit rate, missing as 0, ties in result order', () => {
    expect(ids(videoList(formats))).toEqual(['v1080-high', 'v1080-low', 'v1080-tie', 'v720', 'c360', 'direct'])
  })

  it('sorts audio by bit rate, ties in result order', () => {
    expect(ids(audioList(formats))).toEqual(['a-high', 'a-low', 'a-none', 'a-none-2'])
  })

  it('does not reorder the result it was given', () => {
    videoList(formats)
    expect(formats[0].formatId).toBe('a-low')
  })
})

describe('defaultStreamChoice', () => {
  const separate = [fmt('a1', 'audio', { tbr: 50 }), fmt('v1', 'video', { height: 720 }), fmt('a2', 'audio', { tbr: 130 }), fmt('v2', 'video', { height: 1080 })]
  it.each([
    ['no result', null, false, { videoId: '', audioId: '' }],
    ['best video and highest audio', media({ formats: separate }), false, { videoId: 'v2', audioId: 'a2' }],
    ['separate streams without ffmpeg', media({ formats: separate }), true, { videoId: '', audioId: '' }],
    ['combined without ffmpeg', media({ formats: [...separate, fmt('c', 'combined', { height: 360 })] }), true, { videoId: 'c', audioId: '' }],
    ['combined best keeps no audio', media({ formats: [fmt('c', 'combined', { height: 1080 }), fmt('a', 'audio')] }), false, { videoId: 'c', audioId: '' }],
    ['only audio', media({ formats: [fmt('a', 'audio')] }), false, { videoId: '', audioId: '' }],
    ['video without any audio', media({ formats: [fmt('v', 'video')] }), false, { videoId: 'v', audioId: '' }],
  ])('%s', (_name, result, ffmpegMissing, expected) => {
    expect(defaultStreamChoice(result, ffmpegMissing)).toEqual(expected)
  })
})

describe('effective preset and footer label', () => {
  const video = fmt('137', 'video')
  const combined = fmt('18', 'combined')
  const unknown = fmt('direct', 'unknown')
  const audios = [fmt('140', 'audio')]

  it.each([
    ['fixed preset', 'mp4-720', video, '140', false, 'mp4-720', 'MP4 720p'],
    ['custom without video', 'custom', null, '140', false, '', '自定义（未选择格式）'],
    ['video and audio', 'custom', video, '140', false, 'custom:137+140', '自定义 137 + 140'],
    ['video, no audio chosen', 'custom', video, '', false, 'custom:137', '自定义 137'],
    ['video, audio not in list', 'custom', video, '999', false, 'custom:137', '自定义 137 + 999'],
    ['video and audio without ffmpeg', 'custom', video, '140', true, 'custom:137', '自定义 137 + 140'],
    ['combined ignores chosen audio', 'custom', combined, '140', false, 'custom:18', '自定义 18'],
    ['unknown ignores chosen audio', 'custom', unknown, '140', false, 'custom:direct', '自定义 direct + 140'],
    ['DASH ids are sent unchanged', 'custom', fmt('video=60000', 'video'), 'audio=128000', false, 'custom:video=60000+audio=128000', '自定义 video=60000 + audio=128000'],
  ])('%s', (_name, preset, chosen, audioId, ffmpegMissing, expected, label) => {
    const audioList = audioId === 'audio=128000' ? [fmt('audio=128000', 'audio')] : audios
    expect(effectivePreset({ preset, video: chosen, audioId, audios: audioList, ffmpegMissing })).toBe(expected)
    expect(presetLabel(preset, chosen, audioId)).toBe(label)
  })

  it('writes the footer suffix with selection for playlists only', () => {
    expect(footerSuffix(true, 3, 2)).toBe(' · 已选 3 项 · 并发 2')
    expect(footerSuffix(false, 3, 4)).toBe(' · 并发 4')
  })

  it('warns about a missing audio stream for a separate video only', () => {
    expect(showsNoAudioWarning(false, video, '', false)).toBe(true)
    expect(showsNoAudioWarning(false, video, '140', true)).toBe(true)
    expect(showsNoAudioWarning(false, video, '140', false)).toBe(false)
    expect(showsNoAudioWarning(true, video, '', false)).toBe(false)
    expect(showsNoAudioWarning(false, combined, '', false)).toBe(false)
  })

  it('names why the audio list is blocked', () => {
    expect(audioHint(combined)).toBe('所选视频格式已包含音频')
    expect(audioHint(unknown)).toBe('该格式类型未知，不叠加音频流')
    expect(audioHint(video)).toBeNull()
    expect(audioHint(null)).toBeNull()
  })
})

describe('preset cards', () => {
  it.each([
    [false, false, ['优先视频+音频合并', '兼容性优先', '体积更小', '原始 m4a，不转码', '手动选视频/音频流']],
    [true, false, ['优先音视频单文件，可能降级', '优先 1080p 单文件，可能无声', '优先 720p 单文件，可能无声', '原始 m4a，不需要 ffmpeg', '手动选单文件或分离流']],
    [true, true, ['优先音视频单文件，可能降级', '优先 1080p 单文件，可能无声', '优先 720p 单文件，可能无声', '原始 m4a，不需要 ffmpeg', '播放列表请使用固定预设']],
  ])('ffmpeg missing %s, playlist %s', (missing, playlist, descriptions) => {
    const cards = presetCards(missing, playlist)
    expect(cards.map(c => c.id)).toEqual(['best', 'mp4-1080', 'mp4-720', 'audio', 'custom'])
    expect(cards.map(c => c.label)).toEqual(['最佳画质', 'MP4 1080p', 'MP4 720p', '仅音频', '自定义格式'])
    expect(cards.map(c => c.description)).toEqual(descriptions)
  })
})

describe('format row texts', () => {
  it.each([
    [{ width: 1920, height: 1080 }, '1920×1080'],
    [{ height: 720 }, '720p'],
    [{ width: 640 }, '未知分辨率'],
    [{}, '未知分辨率'],
  ])('resolution of %o is %s', (extra, expected) => {
    expect(resolutionText(fmt('x', 'video', extra))).toBe(expected)
  })

  it.each([
    ['avc1.64001F', 'AVC1'],
    ['opus', 'OPUS'],
    ['none', ''],
    [null, ''],
    ['', ''],
  ])('codec %s is %s', (codec, expected) => {
    expect(codecShortName(codec)).toBe(expected)
  })

  it.each([
    [{}, ''],
    [
      { formatNote: '1080p', fps: 30, ext: 'mp4', vcodec: 'avc1.640028', acodec: 'mp4a.40.2', tbr: 2499.6, filesize: 3_145_728 },
      '1080p · 30 fps · MP4 · AVC1 + MP4A · 2500 kbps · 3.0 MiB',
    ],
    [{ ext: 'webm', acodec: 'opus', fps: 0, tbr: 0, filesize: 0, formatNote: '' }, 'WEBM · OPUS'],
    [{ fps: 29.97, vcodec: 'none', acodec: 'none' }, '29.97 fps'],
  ])('detail line of %o', (extra, expected) => {
    expect(formatDetailLine(fmt('x', 'video', extra))).toBe(expected)
  })
})

describe('clock text and sections from chapters', () => {
  it.each([
    [0, '00:00:00'],
    [65, '00:01:05'],
    [65.9, '00:01:05'],
    [-3, '00:00:00'],
    [Number.NaN, '00:00:00'],
    [3599, '00:59:59'],
    [360_000, '100:00:00'],
  ])('clockText(%s) = %s', (seconds, expected) => {
    expect(clockText(seconds)).toBe(expected)
  })

  const chapter = (startTime: number, endTime: number | null, title = 'c'): ProbeChapter => ({ startTime, endTime, title })

  it.each([
    ['end time', chapter(60, 150), null, '*00:01:00-00:02:30'],
    ['end rounded up', chapter(1.2, 4.1), null, '*00:00:01-00:00:05'],
    ['under a second', chapter(0, 0.4), null, '*00:00:00-00:00:01'],
    ['duration when no end', chapter(60, null), 90, '*00:01:00-00:01:30'],
    ['start plus one second when neither', chapter(60, null), null, '*00:01:00-00:01:01'],
  ])('%s', (_name, c, duration, expected) => {
    expect(chapterSection(c, duration)).toBe(expected)
  })

  it('joins the chosen chapters in chapter order, whatever order they were ticked', () => {
    const chapters = [chapter(0, 10), chapter(10, 20), chapter(20, 30)]
    let selected = toggleChapter([], 2)
    selected = toggleChapter(selected, 0)
    expect(selected).toEqual([0, 2])
    expect(sectionsFromChapters(chapters, selected, null)).toBe('*00:00:00-00:00:10,*00:00:20-00:00:30')
    expect(sectionsFromChapters(chapters, toggleChapter(selected, 2), null)).toBe('*00:00:00-00:00:10')
    expect(sectionsFromChapters(chapters, [], null)).toBe('')
  })
})

describe('SponsorBlock chips', () => {
  it('reads the categories, trimmed, empty parts dropped', () => {
    expect(selectedCategories(' sponsor, ,intro ,')).toEqual(['sponsor', 'intro'])
    expect(selectedCategories('')).toEqual([])
  })

  it('toggles a chip at the end of the list', () => {
    let text = ''
    for (const id of ['intro', 'sponsor', 'intro'])
      text = toggleCategory(text, id)
    expect(text).toBe('sponsor')
    expect(toggleCategory(' sponsor , outro', 'filler')).toBe('sponsor,outro,filler')
  })
})

describe('enqueue guards', () => {
  const base = { hasResult: true, outputDir: '/d', enqueuing: false, parsing: false, playlist: false, preset: 'best', effective: 'best', selectedCount: 0 }
  it.each([
    ['a single video', {}, true],
    ['no result', { hasResult: false }, false],
    ['no folder', { outputDir: '' }, false],
    ['while enqueuing', { enqueuing: true }, false],
    ['while probing', { parsing: true }, false],
    ['custom without video', { preset: 'custom', effective: '' }, false],
    ['playlist with a selection', { playlist: true, selectedCount: 2 }, true],
    ['playlist without a selection', { playlist: true }, false],
    ['playlist on the custom card', { playlist: true, preset: 'custom', effective: 'custom:1', selectedCount: 1 }, false],
  ])('%s', (_name, extra, expected) => {
    expect(canEnqueue({ ...base, ...extra })).toBe(expected)
  })

  it.each([
    ['', '', true, 0, '请先选择下载目录'],
    ['/d', '', true, 0, '请选择至少一个视频格式'],
    ['/d', 'best', true, 0, '请至少选择一个播放列表条目'],
    ['/d', 'best', true, 1, null],
    ['/d', 'best', false, 0, null],
  ])('guard(%s, %s, playlist %s, %s) = %s', (dir, effective, playlist, count, expected) => {
    expect(enqueueGuard(dir, effective, playlist, count)).toBe(expected)
  })
})

describe('requests', () => {
  const parts = { preset: 'best', outputDir: '/d', options: { ...defaultDownloadOptions, archive: true } }
  const keys = ['url', 'preset', 'outputDir', 'options', 'title', 'uploader', 'thumbnail', 'duration']

  it('sends a single video by its page address with all eight keys in order', () => {
    const request = singleRequest(media({ webpageUrl: 'https://example.test/canonical', title: 'T', duration: 12.5 }), parts)
    expect(JSON.stringify(request)).toBe(JSON.stringify({
      url: 'https://example.test/canonical',
      preset: 'best',
      outputDir: '/d',
      options: parts.options,
      title: 'T',
      uploader: null,
      thumbnail: null,
      duration: 12.5,
    }))
    expect(Object.keys(request)).toEqual(keys)
    expect(request.options).not.toBe(parts.options)
  })

  it('sends one request per chosen entry, falling back to the playlist uploader and thumbnail', () => {
    const playlist = media({ kind: 'playlist', uploader: 'P', thumbnail: 'https://t/p.jpg' })
    const entries = [
      { index: 1, id: 'a', title: 'A', url: 'https://e/a', uploader: null, duration: null, thumbnail: null },
      { index: 3, id: 'c', title: 'C', url: 'https://e/c', uploader: 'U', duration: 5, thumbnail: 'https://t/c.jpg' },
    ]
    const requests = playlistRequests(playlist, entries, parts)
    expect(requests.map(r => Object.keys(r))).toEqual([keys, keys])
    expect(requests.map(r => [r.url, r.title, r.uploader, r.thumbnail, r.duration])).toEqual([
      ['https://e/a', 'A', 'P', 'https://t/p.jpg', null],
      ['https://e/c', 'C', 'U', 'https://t/c.jpg', 5],
    ])
  })
})
