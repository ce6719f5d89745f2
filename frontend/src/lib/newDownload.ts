// The rules of the new-download form: presets, stream lists, labels, sections
// from chapters, SponsorBlock chips and the requests it sends. The view only
// wires these to its state.
import type {
  DownloadOptions,
  NewJobRequest,
  ProbeChapter,
  ProbeEntry,
  ProbeFormat,
  ProbeResult,
} from '../api/types'
import { presetOptions } from './settingsOptions'
import { formatBytes } from './format'

export const FIXED_PRESETS = ['best', 'mp4-1080', 'mp4-720', 'audio'] as const
export const CUSTOM_PRESET = 'custom'

export const isFixedPreset = (id: string | null | undefined): boolean =>
  (FIXED_PRESETS as readonly string[]).includes(id ?? '')

export interface PresetCard {
  id: string
  label: string
  description: string
}

const DESCRIPTIONS_WITHOUT_FFMPEG: Readonly<Record<string, string>> = {
  'best': '优先音视频单文件，可能降级',
  'mp4-1080': '优先 1080p 单文件，可能无声',
  'mp4-720': '优先 720p 单文件，可能无声',
  'audio': '原始 m4a，不需要 ffmpeg',
}

export function presetCards(ffmpegMissing: boolean, playlist: boolean): PresetCard[] {
  const fixed = presetOptions.map(option => ({
    id: option.id,
    label: option.label,
    description: ffmpegMissing ? DESCRIPTIONS_WITHOUT_FFMPEG[option.id] ?? '' : option.description ?? '',
  }))
  let customDescription = ffmpegMissing ? '手动选单文件或分离流' : '手动选视频/音频流'
  if (playlist)
    customDescription = '播放列表请使用固定预设'
  return [...fixed, { id: CUSTOM_PRESET, label: '自定义格式', description: customDescription }]
}

export const sponsorCategories: readonly { id: string, label: string }[] = [
  { id: 'sponsor', label: '赞助商' },
  { id: 'intro', label: '片头' },
  { id: 'outro', label: '片尾' },
  { id: 'selfpromo', label: '自我推广' },
  { id: 'preview', label: '预告' },
  { id: 'filler', label: '填充' },
  { id: 'interaction', label: '互动提醒' },
]

// Array.prototype.sort is stable: formats that tie keep the order of the result.
const descending = (value: (f: ProbeFormat) => number | null) =>
  (a: ProbeFormat, b: ProbeFormat) => (value(b) ?? 0) - (value(a) ?? 0)

export function videoList(formats: readonly ProbeFormat[]): ProbeFormat[] {
  const byTbr = descending(f => f.tbr)
  const byHeight = descending(f => f.height)
  return formats.filter(f => f.kind !== 'audio').sort((a, b) => byHeight(a, b) || byTbr(a, b))
}

export function audioList(formats: readonly ProbeFormat[]): ProbeFormat[] {
  return formats.filter(f => f.kind === 'audio').sort(descending(f => f.tbr))
}

/** The empty id means "none chosen". */
export function findFormat(list: readonly ProbeFormat[], formatId: string): ProbeFormat | null {
  if (formatId === '')
    return null
  return list.find(f => f.formatId === formatId) ?? null
}

export const isAudioBlocked = (video: ProbeFormat | null): boolean =>
  video?.kind === 'combined' || video?.kind === 'unknown'

export function audioHint(video: ProbeFormat | null): string | null {
  if (video?.kind === 'combined')
    return '所选视频格式已包含音频'
  if (video?.kind === 'unknown')
    return '该格式类型未知，不叠加音频流'
  return null
}

/** A separate video stream cannot be used without ffmpeg to merge it. */
export const isVideoDisabled = (format: ProbeFormat, ffmpegMissing: boolean): boolean =>
  ffmpegMissing && format.kind === 'video'

export interface StreamChoice {
  videoId: string
  audioId: string
}

export function defaultStreamChoice(media: ProbeResult | null, ffmpegMissing: boolean): StreamChoice {
  const none = { videoId: '', audioId: '' }
  if (!media)
    return none
  let candidates = media.formats.filter(f => f.kind !== 'audio')
  if (ffmpegMissing)
    candidates = candidates.filter(f => f.kind === 'combined' || f.kind === 'unknown')
  const video = videoList(candidates)[0]
  if (!video)
    return none
  let audioId = ''
  if (video.kind === 'video' && !ffmpegMissing)
    audioId = audioList(media.formats)[0]?.formatId ?? ''
  return { videoId: video.formatId, audioId }
}

export interface PresetState {
  preset: string
  video: ProbeFormat | null
  audioId: string
  audios: readonly ProbeFormat[]
  ffmpegMissing: boolean
}

/** The text sent as the job's preset; empty when the custom card has no video. */
export function effectivePreset({ preset, video, audioId, audios, ffmpegMissing }: PresetState): string {
  if (preset !== CUSTOM_PRESET)
    return preset
  if (!video)
    return ''
  if (isAudioBlocked(video))
    return `custom:${video.formatId}`
  if (findFormat(audios, audioId) && !ffmpegMissing)
    return `custom:${video.formatId}+${audioId}`
  return `custom:${video.formatId}`
}

export function presetLabel(preset: string, video: ProbeFormat | null, audioId: string): string {
  if (preset !== CUSTOM_PRESET)
    return presetOptions.find(option => option.id === preset)?.label ?? preset
  if (!video)
    return '自定义（未选择格式）'
  if (video.kind === 'combined' || audioId === '')
    return `自定义 ${video.formatId}`
  return `自定义 ${video.formatId} + ${audioId}`
}

export function footerSuffix(playlist: boolean, selectedCount: number, concurrency: number): string {
  const picked = playlist ? ` · 已选 ${selectedCount} 项` : ''
  return `${picked} · 并发 ${concurrency}`
}

export function showsNoAudioWarning(
  playlist: boolean,
  video: ProbeFormat | null,
  audioId: string,
  ffmpegMissing: boolean,
): boolean {
  return !playlist && video?.kind === 'video' && (ffmpegMissing || audioId === '')
}

export function resolutionText(format: ProbeFormat): string {
  if (format.width != null && format.height != null)
    return `${format.width}×${format.height}`
  if (format.height != null)
    return `${format.height}p`
  return '未知分辨率'
}

export function codecShortName(codec: string | null | undefined): string {
  if (!codec || codec === 'none')
    return ''
  return codec.split('.')[0].toUpperCase()
}

export function formatDetailLine(format: ProbeFormat): string {
  const codecs = [codecShortName(format.vcodec), codecShortName(format.acodec)].filter(Boolean).join(' + ')
  const items = [
    format.formatNote ?? '',
    format.fps ? `${format.fps} fps` : '',
    (format.ext ?? '').toUpperCase(),
    codecs,
    format.tbr ? `${Math.round(format.tbr)} kbps` : '',
    format.filesize ? formatBytes(format.filesize) : '',
  ]
  return items.filter(Boolean).join(' · ')
}

const pad2 = (n: number) => String(n).padStart(2, '0')

/** hh:mm:ss with at least two digits each; rounded down unless told otherwise. */
export function clockText(seconds: number, round: (x: number) => number = Math.floor): string {
  const total = Number.isFinite(seconds) ? Math.max(0, round(seconds)) : 0
  const hours = Math.floor(total / 3600)
  const minutes = Math.floor((total % 3600) / 60)
  return [hours, minutes, total % 60].map(pad2).join(':')
}

// The end is rounded up, so a chapter shorter than a second still covers a range.
export function chapterSection(chapter: ProbeChapter, duration: number | null): string {
  const end = chapter.endTime ?? duration ?? chapter.startTime + 1
  return `*${clockText(chapter.startTime)}-${clockText(end, Math.ceil)}`
}

export function sectionsFromChapters(
  chapters: readonly ProbeChapter[],
  selected: readonly number[],
  duration: number | null,
): string {
  return [...selected]
    .sort((a, b) => a - b)
    .flatMap(at => (chapters[at] ? [chapterSection(chapters[at], duration)] : []))
    .join(',')
}

export function toggleChapter(selected: readonly number[], at: number): number[] {
  const next = selected.includes(at) ? selected.filter(i => i !== at) : [...selected, at]
  return next.sort((a, b) => a - b)
}

export function selectedCategories(sponsorblockRemove: string): string[] {
  return sponsorblockRemove.split(',').map(part => part.trim()).filter(Boolean)
}

export function toggleCategory(sponsorblockRemove: string, id: string): string {
  const current = selectedCategories(sponsorblockRemove)
  const next = current.includes(id) ? current.filter(c => c !== id) : [...current, id]
  return next.join(',')
}

export const entryKey = (entry: Pick<ProbeEntry, 'index' | 'id'>): string => `${entry.index}:${entry.id}`

export interface EnqueueState {
  hasResult: boolean
  outputDir: string
  enqueuing: boolean
  parsing: boolean
  playlist: boolean
  preset: string
  effective: string
  selectedCount: number
}

export function canEnqueue(s: EnqueueState): boolean {
  if (!s.hasResult || s.outputDir === '' || s.enqueuing || s.parsing)
    return false
  if (s.playlist)
    return s.preset !== CUSTOM_PRESET && s.effective !== '' && s.selectedCount > 0
  return s.effective !== ''
}

/** The first reason the enqueue button must not send anything, or null. */
export function enqueueGuard(outputDir: string, effective: string, playlist: boolean, selectedCount: number): string | null {
  if (outputDir === '')
    return '请先选择下载目录'
  if (effective === '')
    return '请选择至少一个视频格式'
  if (playlist && selectedCount === 0)
    return '请至少选择一个播放列表条目'
  return null
}

interface RequestParts {
  preset: string
  outputDir: string
  options: DownloadOptions
}

// The keys are written in one fixed order and every one is present.
function request(url: string, parts: RequestParts, media: {
  title: string | null
  uploader: string | null
  thumbnail: string | null
  duration: number | null
}): NewJobRequest {
  return {
    url,
    preset: parts.preset,
    outputDir: parts.outputDir,
    options: { ...parts.options },
    title: media.title ?? null,
    uploader: media.uploader ?? null,
    thumbnail: media.thumbnail ?? null,
    duration: media.duration ?? null,
  }
}

export function singleRequest(media: ProbeResult, parts: RequestParts): NewJobRequest {
  return request(media.webpageUrl, parts, media)
}

export function playlistRequests(
  media: ProbeResult,
  entries: readonly ProbeEntry[],
  parts: RequestParts,
): NewJobRequest[] {
  return entries.map(entry => request(entry.url, parts, {
    title: entry.title,
    uploader: entry.uploader ?? media.uploader,
    thumbnail: entry.thumbnail ?? media.thumbnail,
    duration: entry.duration,
  }))
}
