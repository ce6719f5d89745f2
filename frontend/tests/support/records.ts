// Small builders for the records the back end sends.
import type { EnvReport, Job, Settings, UpdateInfo } from '../../src/api/types'
import { defaultDownloadOptions } from '../../src/lib/downloadOptions'
import { settingsDefaults } from '../../src/lib/settingsOptions'

export function makeJob(overrides: Partial<Job> = {}): Job {
  return {
    id: 'job-1',
    url: 'https://example.test/watch?v=1',
    title: '示例视频',
    uploader: null,
    thumbnail: null,
    duration: null,
    preset: 'best',
    outputDir: '/home/user/Downloads',
    options: { ...defaultDownloadOptions },
    status: 'queued',
    stage: null,
    progress: {},
    outputPath: null,
    error: null,
    createdAt: 1_700_000_000_000,
    startedAt: null,
    finishedAt: null,
    ...overrides,
  }
}

export function makeSettings(overrides: Partial<Settings> = {}): Settings {
  return { ...settingsDefaults, downloadDir: '/home/user/Downloads', ...overrides }
}

export function makeRelease(overrides: Partial<UpdateInfo> = {}): UpdateInfo {
  return {
    version: '0.3.0',
    notes: '修复若干问题',
    publishedAt: '2025-03-07T09:05:00Z',
    mandatory: false,
    minSupported: '',
    asset: { name: 'setup', size: 1000, sha256: 'a'.repeat(64), url: 'https://updates.example.test/setup' },
    etag: '',
    ...overrides,
  }
}

export function makeReport(overrides: Partial<EnvReport> = {}): EnvReport {
  return {
    engine: { available: true, path: '/usr/bin/yt-dlp', source: 'path', version: '2025.01.15', error: null },
    ffmpeg: { name: 'ffmpeg', available: true, path: '/usr/bin/ffmpeg', version: 'ffmpeg version 6.1.1-static https://example.test', note: null },
    jsRuntime: { name: 'deno', available: true, path: '/usr/bin/deno', version: 'deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)', note: null },
    platform: 'linux-x86_64',
    ...overrides,
  }
}
