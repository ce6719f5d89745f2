import { describe, expect, it } from 'vitest'
import {
  formatBytes,
  formatDateTime,
  formatDuration,
  formatErrorText,
  formatEta,
  formatSpeed,
} from '../../src/lib/format'

describe('formatBytes', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    [Number.NaN, '—'],
    [Number.POSITIVE_INFINITY, '—'],
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KiB'],
    [1536, '1.5 KiB'],
    [1_048_575, '1024.0 KiB'],
    [3_145_728, '3.0 MiB'],
    [5 * 1024 ** 3, '5.0 GiB'],
    [2048 * 1024 ** 4, '2048.0 TiB'],
  ])('formatBytes(%s) = %s', (value, expected) => {
    expect(formatBytes(value)).toBe(expected)
  })
})

describe('formatSpeed', () => {
  it.each([
    [null, '—'],
    [0, '—'],
    [-5, '—'],
    [Number.NaN, '—'],
    [512, '512 B/s'],
    [1_572_864, '1.5 MiB/s'],
  ])('formatSpeed(%s) = %s', (value, expected) => {
    expect(formatSpeed(value)).toBe(expected)
  })
})

describe('formatEta', () => {
  it.each([
    [null, '—'],
    [0, '—'],
    [-1, '—'],
    [0.4, '0 秒'],
    [59, '59 秒'],
    [65, '1 分 5 秒'],
    [3599.6, '1 时 0 分'],
    [3600, '1 时 0 分'],
    [3725, '1 时 2 分'],
  ])('formatEta(%s) = %s', (value, expected) => {
    expect(formatEta(value)).toBe(expected)
  })
})

describe('formatDuration', () => {
  it.each([
    [null, '时长未知'],
    [Number.NaN, '时长未知'],
    [-1, '时长未知'],
    [0, '0:00'],
    [59.6, '1:00'],
    [65, '1:05'],
    [3599, '59:59'],
    [3725, '1:02:05'],
    [36_000, '10:00:00'],
  ])('formatDuration(%s) = %s', (value, expected) => {
    expect(formatDuration(value)).toBe(expected)
  })
})

describe('formatDateTime', () => {
  it.each([
    [null, '—'],
    [0, '—'],
    [new Date(2025, 2, 7, 9, 5, 59).getTime(), '2025-03-07 09:05'],
    [new Date(2024, 11, 31, 23, 0).getTime(), '2024-12-31 23:00'],
  ])('formatDateTime(%s) = %s', (value, expected) => {
    expect(formatDateTime(value)).toBe(expected)
  })
})

describe('formatErrorText', () => {
  it.each([
    ['no detail', null, '错误码：network\n提示：网络错误'],
    ['a detail of blanks', '   \n ', '错误码：network\n提示：网络错误'],
    ['a detail', '  ERROR: timed out \n', '错误码：network\n提示：网络错误\n\n详情：\nERROR: timed out'],
  ])('with %s', (_, detail, expected) => {
    expect(formatErrorText({ code: 'network', message: '网络错误', detail })).toBe(expected)
  })
})
