import { describe, expect, it } from 'vitest'
import type { JobStatus } from '../../src/api/types'
import {
  badgeText,
  badgeTone,
  barPercent,
  displayTitle,
  finishedNote,
  normalFolder,
  historyBadgeTone,
  presetLabel,
  queueActions,
  queueMetaLine,
  runningTargets,
  showsProgress,
  statusText,
  waitingReason,
} from '../../src/lib/jobDisplay'
import { makeJob } from '../support/records'

describe('job row texts', () => {
  it.each([
    [{ title: '  标题  ' }, '标题'],
    [{ title: '   ' }, 'https://example.test/watch?v=1'],
    [{ title: null }, 'https://example.test/watch?v=1'],
  ])('display title of %j is %s', (fields, expected) => {
    expect(displayTitle(makeJob(fields))).toBe(expected)
  })

  it.each([
    ['best', '最佳画质'],
    ['mp4-1080', 'MP4 1080p'],
    ['mp4-720', 'MP4 720p'],
    ['audio', '仅音频'],
    ['custom:137+140', '自定义 137+140'],
    ['custom:video=60000+audio=128000', '自定义 video=60000+audio=128000'],
    ['webm-4k', 'webm-4k'],
  ])('preset %s reads %s', (preset, label) => {
    expect(presetLabel(preset)).toBe(label)
  })

  it.each([
    [{ status: 'downloading', stage: '下载视频流' }, '下载视频流', 'accent'],
    [{ status: 'downloading', stage: null }, '下载中', 'accent'],
    [{ status: 'postprocessing', stage: '合并中' }, '后处理中', 'accent'],
    [{ status: 'starting' }, '准备中', 'accent'],
    [{ status: 'queued' }, '等待中', 'muted'],
    [{ status: 'completed', stage: '已跳过（归档中已存在）' }, '已跳过', 'success'],
    [{ status: 'completed', stage: '已完成' }, '已完成', 'success'],
    [{ status: 'failed', stage: '已跳过（归档中已存在）' }, '失败', 'danger'],
    [{ status: 'failed' }, '失败', 'danger'],
    [{ status: 'cancelled' }, '已取消', 'muted'],
    [{ status: 'interrupted' }, '已中断', 'muted'],
  ] as const)('badge of %j: %s in %s', (fields, text, tone) => {
    const job = makeJob(fields)
    expect(badgeText(job)).toBe(text)
    expect(badgeTone(job.status)).toBe(tone)
  })

  it('history badges never use the accent', () => {
    expect((['completed', 'failed', 'cancelled', 'interrupted', 'downloading'] as JobStatus[]).map(historyBadgeTone))
      .toEqual(['success', 'danger', 'muted', 'muted', 'muted'])
    expect(statusText('cancelled')).toBe('已取消')
  })

  it.each([
    [{ uploader: '作者', duration: 65, preset: 'audio' }, '作者 · 1:05 · 仅音频'],
    [{ uploader: null, duration: null, preset: 'custom:137+140' }, '未知作者 · 自定义 137+140'],
    [{ uploader: '  ', duration: 0, preset: 'best' }, '未知作者 · 0:00 · 最佳画质'],
  ])('meta line of %j', (fields, expected) => {
    expect(queueMetaLine(makeJob(fields))).toBe(expected)
  })
})

describe('progress bar', () => {
  it.each([
    ['starting', {}, 0],
    ['downloading', { percent: 42.35 }, 42.35],
    ['downloading', { percent: 130 }, 100],
    ['downloading', { percent: -3 }, 0],
    ['downloading', { percent: null }, 0],
    ['postprocessing', {}, 100],
    ['postprocessing', { percent: 60 }, 60],
    ['completed', { percent: 12 }, 100],
    ['completed', {}, 100],
  ] as const)('%s with %j fills %d %%', (status, progress, expected) => {
    expect(barPercent(makeJob({ status, progress }))).toBe(expected)
  })
})

describe('row states', () => {
  it.each([
    ['queued', null, false, ['cancel', 'remove']],
    ['starting', null, true, ['cancel']],
    ['downloading', null, true, ['cancel']],
    ['postprocessing', null, true, ['cancel']],
    ['completed', '/d/a.mp4', true, ['retry', 'reveal', 'log', 'remove']],
    ['completed', null, true, ['retry', 'log', 'remove']],
    ['failed', null, false, ['retry', 'log', 'remove']],
    ['cancelled', null, false, ['retry', 'log', 'remove']],
    ['interrupted', null, false, ['retry', 'log', 'remove']],
  ] as const)('%s (output %s): progress %s, buttons %j', (status, outputPath, progress, actions) => {
    const job = makeJob({ status, outputPath })
    expect(showsProgress(job)).toBe(progress)
    expect(queueActions(job)).toEqual(actions)
  })

  it('a job the archive skipped has no bar and no file, and says so', () => {
    const skipped = makeJob({ status: 'completed', stage: '已跳过（归档中已存在）' })
    expect(showsProgress(skipped)).toBe(false)
    expect(queueActions(skipped)).toEqual(['retry', 'log', 'remove'])
    expect(finishedNote(skipped)).toEqual({ text: '归档中已存在，未重复下载', saved: false })
    expect(finishedNote(makeJob({ status: 'completed', outputPath: '/d/a.mp4' }))).toEqual({ text: '文件已保存', saved: true })
    expect(finishedNote(makeJob({ status: 'failed' }))).toBeNull()
  })
})

describe('why a queued job waits', () => {
  it.each([
    ['/d/out', '/d/out'],
    ['/d/out/', '/d/out'],
    ['/d//out///', '/d/out'],
    ['/d/./out', '/d/out'],
    ['/d/x/../out', '/d/out'],
    ['/..', '/'],
    ['/', '/'],
    ['d/../../out', '../out'],
    ['.', '.'],
  ])('folder %s compares as %s', (path, normal) => {
    expect(normalFolder(path)).toBe(normal)
  })

  const url = 'https://example.test/watch?v=same'
  it.each([
    ['downloading', url, '/d/out/', '等待同一链接的任务完成'],
    ['starting', url, '/d/out', '等待同一链接的任务完成'],
    ['postprocessing', url, '/d/x/../out', '等待同一链接的任务完成'],
    ['downloading', url, '/d/other', '等待空闲槽位'],
    ['downloading', `${url}&t=1`, '/d/out', '等待空闲槽位'],
    ['queued', url, '/d/out', '等待空闲槽位'],
    ['completed', url, '/d/out', '等待空闲槽位'],
  ] as const)('beside a %s job of %s in %s: %s', (status, otherUrl, otherDir, reason) => {
    const running = runningTargets([makeJob({ id: 'other', status, url: otherUrl, outputDir: otherDir })])
    expect(waitingReason(makeJob({ url, outputDir: '/d/out' }), running)).toBe(reason)
  })
})
