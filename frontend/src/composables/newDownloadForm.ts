// The state of one showing of the new-download view. The view provides it,
// its cards inject it; it is dropped when the view goes away.
import { computed, inject, nextTick, provide, ref, watch, type InjectionKey } from 'vue'
import type { DownloadOptions } from '../api/types'
import { openDialog, readClipboardText, resolveDownloadsDir } from '../bridge/shell'
import { defaultDownloadOptions } from '../lib/downloadOptions'
import { errorText } from '../lib/errors'
import { refocus } from '../lib/focus'
import { holdOffPressKeys } from '../lib/freshClicks'
import {
  audioList,
  canEnqueue,
  CUSTOM_PRESET,
  defaultStreamChoice,
  effectivePreset,
  enqueueGuard,
  entryKey,
  findFormat,
  isFixedPreset,
  playlistRequests,
  presetCards,
  presetLabel,
  sectionsFromChapters,
  singleRequest,
  toggleCategory,
  toggleChapter,
  videoList,
} from '../lib/newDownload'
import { oneLinkRefusal } from '../lib/pastedLinks'
import { useEngineStore } from '../stores/engine'
import { useJobStore } from '../stores/job'
import { useSettingsStore } from '../stores/settings'

export function createNewDownloadForm() {
  const jobs = useJobStore()
  const settingsStore = useSettingsStore()
  const engine = useEngineStore()

  const link = ref('')
  const preset = ref('best')
  const outputDir = ref('')
  const localMessage = ref<string | null>(null)
  // Why the link field took no text: it held several links.
  const linkMessage = ref<string | null>(null)
  // Reads of the clipboard for 粘贴 still on their way.
  const pastesWaiting = ref(0)
  // The user chose a folder in this form: the saved one no longer replaces it.
  let folderChosen = false
  const enqueuedCount = ref(0)
  const selectedKeys = ref<string[]>([])
  const videoId = ref('')
  const audioId = ref('')
  const options = ref<DownloadOptions>({ ...defaultDownloadOptions })
  const advancedOpen = ref(false)
  const selectedChapters = ref<number[]>([])
  // Bumped by each probe: the enqueue error box starts again with its copied flag cleared.
  const probeCount = ref(0)
  // The sections text last built from chapters; never shown.
  let generatedSections = ''
  // The view's scrolling column, the link field and the buttons that the
  // focus returns to after a probe or an enqueue, once rendered.
  const scroller = ref<HTMLElement | null>(null)
  const linkField = ref<HTMLInputElement | null>(null)
  const probeButton = ref<HTMLButtonElement | null>(null)
  const enqueueButton = ref<HTMLButtonElement | null>(null)
  const continueButton = ref<HTMLButtonElement | null>(null)

  const media = computed(() => jobs.media)
  const ffmpegMissing = computed(() => engine.report != null && !engine.report.ffmpeg.available)
  const canProbe = computed(() => link.value.trim() !== '' && !jobs.parsing)
  const pasting = computed(() => pastesWaiting.value > 0)
  const playlist = computed(() => media.value?.kind === 'playlist')
  const entries = computed(() => media.value?.entries ?? [])
  const selectedEntries = computed(() => entries.value.filter(e => selectedKeys.value.includes(entryKey(e))))
  const allSelected = computed(() => entries.value.length > 0 && selectedEntries.value.length === entries.value.length)
  const videos = computed(() => videoList(media.value?.formats ?? []))
  const audios = computed(() => audioList(media.value?.formats ?? []))
  const chosenVideo = computed(() => findFormat(videos.value, videoId.value))
  const cards = computed(() => presetCards(ffmpegMissing.value, playlist.value))
  const effective = computed(() => effectivePreset({
    preset: preset.value,
    video: chosenVideo.value,
    audioId: audioId.value,
    audios: audios.value,
    ffmpegMissing: ffmpegMissing.value,
  }))
  const label = computed(() => presetLabel(preset.value, chosenVideo.value, audioId.value))
  const enqueueEnabled = computed(() => canEnqueue({
    hasResult: media.value != null,
    outputDir: outputDir.value,
    enqueuing: jobs.enqueuing,
    parsing: jobs.parsing,
    playlist: playlist.value,
    preset: preset.value,
    effective: effective.value,
    selectedCount: selectedEntries.value.length,
  }))

  function chooseDefaultStreams() {
    const choice = defaultStreamChoice(media.value, ffmpegMissing.value)
    videoId.value = choice.videoId
    audioId.value = choice.audioId
  }

  const allEntryKeys = () => entries.value.map(entryKey)

  watch(() => media.value?.id, () => {
    chooseDefaultStreams()
    selectedKeys.value = playlist.value ? allEntryKeys() : []
    if (playlist.value && preset.value === CUSTOM_PRESET)
      preset.value = settingsStore.settings.defaultPreset
  })

  watch(media, () => {
    selectedChapters.value = []
    if (options.value.sections === generatedSections)
      options.value.sections = ''
    generatedSections = ''
  })

  watch(ffmpegMissing, (missing) => {
    if (missing && chosenVideo.value?.kind === 'video')
      chooseDefaultStreams()
  })

  // The saved download folder, else the user's Downloads folder.
  async function savedFolder(): Promise<string> {
    const saved = settingsStore.settings.downloadDir.trim()
    if (saved)
      return saved
    try {
      return await resolveDownloadsDir()
    }
    catch {
      return ''
    }
  }

  async function takeSavedFolder() {
    const saved = settingsStore.settings.downloadDir
    const folder = await savedFolder()
    // A later save may have answered while the Downloads folder was asked for.
    if (!folderChosen && settingsStore.settings.downloadDir === saved)
      outputDir.value = folder
  }

  // A save in 设置 may end after the user came here: the form follows the
  // saved folder until the user chooses one of its own.
  watch(() => settingsStore.settings.downloadDir, () => void takeSavedFolder())

  async function start() {
    await settingsStore.load()
    await takeSavedFolder()
    const defaultPreset = settingsStore.settings.defaultPreset
    if (isFixedPreset(defaultPreset))
      preset.value = defaultPreset
    if (playlist.value)
      selectedKeys.value = allEntryKeys()
  }

  // Text that holds several links is refused whole: the field would run them together.
  function refusesManyLinks(text: string): boolean {
    linkMessage.value = oneLinkRefusal(text)
    return linkMessage.value !== null
  }

  watch(link, () => {
    linkMessage.value = null
  })

  async function probe() {
    if (!canProbe.value || refusesManyLinks(link.value))
      return
    enqueuedCount.value = 0
    selectedKeys.value = []
    probeCount.value += 1
    await jobs.parse(link.value.trim())
    // The probe button was aria-disabled and kept the focus; a focus lost meanwhile comes back.
    await refocus(probeButton.value, linkField.value)
  }

  /** Text pasted or dropped into the link field: refused when it holds several links. */
  function takeLinkText(event: ClipboardEvent | DragEvent) {
    const data = 'clipboardData' in event ? event.clipboardData : event.dataTransfer
    if (refusesManyLinks(data?.getData('text/plain') ?? ''))
      event.preventDefault()
  }

  /**
   * 粘贴: the clipboard's text, trimmed, in place of the link; a clipboard
   * without text changes nothing, and neither does an answer that comes after
   * the user changed the field (a slow clipboard owner may take seconds).
   */
  async function paste() {
    pastesWaiting.value += 1
    try {
      const asked = link.value
      const text = await readClipboardText().catch(() => null)
      if (link.value !== asked || text === null || text.trim() === '' || refusesManyLinks(text))
        return
      link.value = text.trim()
    }
    finally {
      pastesWaiting.value -= 1
    }
  }

  function toggleAll() {
    selectedKeys.value = allSelected.value ? [] : allEntryKeys()
  }

  function toggleEntry(key: string) {
    selectedKeys.value = selectedKeys.value.includes(key)
      ? selectedKeys.value.filter(k => k !== key)
      : [...selectedKeys.value, key]
  }

  function writeChapterSections() {
    const text = sectionsFromChapters(media.value?.chapters ?? [], selectedChapters.value, media.value?.duration ?? null)
    options.value.sections = text
    generatedSections = text
  }

  function toggleChapterAt(at: number) {
    selectedChapters.value = toggleChapter(selectedChapters.value, at)
    writeChapterSections()
  }

  function selectAllChapters() {
    selectedChapters.value = (media.value?.chapters ?? []).map((_, at) => at)
    writeChapterSections()
  }

  function clearChapters() {
    selectedChapters.value = []
    options.value.sections = ''
    generatedSections = ''
  }

  function typeSections(text: string) {
    options.value.sections = text
    selectedChapters.value = []
    generatedSections = ''
  }

  function toggleChip(id: string) {
    options.value.sponsorblockRemove = toggleCategory(options.value.sponsorblockRemove, id)
  }

  async function chooseFolder() {
    localMessage.value = null
    try {
      const chosen = await openDialog({
        directory: true,
        multiple: false,
        title: '选择下载目录',
        defaultPath: outputDir.value || undefined,
      })
      if (typeof chosen === 'string') {
        outputDir.value = chosen
        folderChosen = true
      }
    }
    catch (e) {
      localMessage.value = errorText(e)
    }
  }

  async function enqueue() {
    const result = media.value
    if (!result)
      return
    localMessage.value = enqueueGuard(outputDir.value, effective.value, playlist.value, selectedEntries.value.length)
    if (localMessage.value)
      return
    const parts = { preset: effective.value, outputDir: outputDir.value, options: options.value }
    if (playlist.value) {
      const created = await jobs.enqueueMany(playlistRequests(result, selectedEntries.value, parts))
      if (created)
        enqueuedCount.value = created.length
    }
    else {
      const created = await jobs.enqueue(singleRequest(result, parts))
      if (created)
        enqueuedCount.value = 1
      else if (jobs.actionError?.code === 'invalid_sections')
        advancedOpen.value = true // where the ranges are typed, and their error is shown
    }
    // The enqueue button was disabled while it ran, and a success replaced it
    // with the success row: the keyboard goes on from 继续添加, or from the
    // button again after a failure.
    await refocus(() => continueButton.value, () => enqueueButton.value)
  }

  function continueAdding() {
    jobs.resetNew()
    enqueuedCount.value = 0
    selectedKeys.value = []
    link.value = ''
    selectedChapters.value = []
    generatedSections = ''
    options.value = { ...defaultDownloadOptions }
    advancedOpen.value = false
    // Ready for the next link: back at the top, typing into the link field.
    void nextTick(() => {
      if (scroller.value)
        scroller.value.scrollTop = 0
      if (linkField.value) {
        linkField.value.focus({ preventScroll: true })
        holdOffPressKeys(linkField.value)
      }
    })
  }

  return {
    jobs,
    settings: settingsStore,
    scroller,
    linkField,
    probeButton,
    enqueueButton,
    continueButton,
    link,
    preset,
    outputDir,
    localMessage,
    linkMessage,
    pasting,
    enqueuedCount,
    selectedKeys,
    videoId,
    audioId,
    options,
    advancedOpen,
    selectedChapters,
    probeCount,
    media,
    ffmpegMissing,
    canProbe,
    playlist,
    entries,
    selectedEntries,
    allSelected,
    videos,
    audios,
    chosenVideo,
    cards,
    effective,
    label,
    enqueueEnabled,
    start,
    probe,
    takeLinkText,
    paste,
    toggleAll,
    toggleEntry,
    toggleChapterAt,
    selectAllChapters,
    clearChapters,
    typeSections,
    toggleChip,
    chooseFolder,
    enqueue,
    continueAdding,
  }
}

export type NewDownloadForm = ReturnType<typeof createNewDownloadForm>

const formKey: InjectionKey<NewDownloadForm> = Symbol('new-download-form')

export function provideNewDownloadForm(): NewDownloadForm {
  const form = createNewDownloadForm()
  provide(formKey, form)
  return form
}

export function useNewDownloadForm(): NewDownloadForm {
  const form = inject(formKey)
  if (!form)
    throw new Error('the new-download cards need the view that provides their form')
  return form
}
