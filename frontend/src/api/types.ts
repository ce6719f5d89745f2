// Records that cross the command bridge, as the back end writes them:
// camelCase keys, absent optional values as null.

export interface AppError {
  code: string
  message: string
  detail: string | null
}

export type JobStatus =
  | 'queued'
  | 'starting'
  | 'downloading'
  | 'postprocessing'
  | 'completed'
  | 'failed'
  | 'cancelled'
  | 'interrupted'

export interface JobProgress {
  percent?: number | null
  downloadedBytes?: number | null
  totalBytes?: number | null
  speed?: number | null
  eta?: number | null
  filename?: string | null
}

export interface DownloadOptions {
  writeSubs: boolean
  writeAutoSubs: boolean
  subLangs: string
  embedSubs: boolean
  embedThumbnail: boolean
  addMetadata: boolean
  writeInfoJson: boolean
  embedChapters: boolean
  sponsorblock: boolean
  sponsorblockRemove: string
  archive: boolean
  sections: string
}

export interface Job {
  id: string
  url: string
  title: string | null
  uploader: string | null
  thumbnail: string | null
  duration: number | null
  preset: string
  outputDir: string
  options: DownloadOptions
  status: JobStatus
  stage: string | null
  progress: JobProgress
  outputPath: string | null
  error: AppError | null
  createdAt: number
  startedAt: number | null
  finishedAt: number | null
}

// Every key is always sent, in this order, a missing value as null.
export interface NewJobRequest {
  url: string
  preset: string
  outputDir: string
  options: DownloadOptions | null
  title: string | null
  uploader: string | null
  thumbnail: string | null
  duration: number | null
}

export type Theme = 'system' | 'light' | 'dark'
export type ProxyMode = 'none' | 'system' | 'manual'
export type EngineChannel = 'stable' | 'nightly'

export interface Settings {
  downloadDir: string
  defaultPreset: string
  concurrency: number
  outputTemplate: string
  ffmpegPath: string | null
  theme: Theme
  proxyMode: ProxyMode
  proxy: string | null
  cookiesFromBrowser: string | null
  cookiesFile: string | null
  rateLimit: string | null
  concurrentFragments: number
  impersonate: string | null
  notifyOnFinish: boolean
  engineChannel: EngineChannel
  autoCheckUpdate: boolean
  newDownloadShortcut: string | null
}

export interface ProbeEntry {
  index: number
  id: string
  title: string
  url: string
  uploader: string | null
  duration: number | null
  thumbnail: string | null
}

export interface ProbeFormat {
  formatId: string
  ext: string | null
  width: number | null
  height: number | null
  fps: number | null
  vcodec: string | null
  acodec: string | null
  filesize: number | null
  tbr: number | null
  formatNote: string | null
  kind: 'video' | 'audio' | 'combined' | 'unknown'
}

export interface ProbeChapter {
  startTime: number
  endTime: number | null
  title: string
}

export interface ProbeResult {
  id: string
  title: string
  uploader: string | null
  duration: number | null
  thumbnail: string | null
  webpageUrl: string
  extractor: string | null
  isLive: boolean
  kind: 'video' | 'playlist'
  entries: ProbeEntry[]
  formats: ProbeFormat[]
  chapters: ProbeChapter[]
}

export interface EngineStatus {
  available: boolean
  path: string | null
  source: string | null
  version: string | null
  error: string | null
}

export interface ToolStatus {
  name: string
  available: boolean
  path: string | null
  version: string | null
  note: string | null
}

export interface EnvReport {
  engine: EngineStatus
  ffmpeg: ToolStatus
  jsRuntime: ToolStatus
  platform: string
}

export interface EngineUpdateStatus {
  channel: string
  current: string | null
  latest: string | null
  updateAvailable: boolean
  publishedAt: string | null
  releaseUrl: string | null
  checkedAt: number
  error: string | null
}

export interface EngineUpgradeResult {
  path: string
  version: string | null
  target: string
  previousVersion: string | null
}

export interface ToolInstallResult {
  path: string
  version: string | null
}

export interface UpdateAsset {
  name: string
  size: number
  sha256: string
  url: string
}

export interface UpdateInfo {
  version: string
  notes: string
  publishedAt: string | null
  mandatory: boolean
  minSupported: string
  asset: UpdateAsset
  etag: string
}

export interface AppVersionInfo {
  version: string
  channel: string
  endpoint: string
}

export interface AppUpdateCheck {
  currentVersion: string
  channel: string
  endpoint: string
  update: UpdateInfo | null
}

export interface UpdateDownloadResult {
  version: string
  path: string
  size: number
}

export interface UpdateProgress {
  version: string
  downloaded: number
  total: number
}
