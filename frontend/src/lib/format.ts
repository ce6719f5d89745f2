import type { AppError } from '../api/types'

const NO_VALUE = '—'
const BYTE_UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB']

function isNumber(value: number | null | undefined): value is number {
  return typeof value === 'number' && Number.isFinite(value)
}

function splitSeconds(seconds: number) {
  const total = Math.round(seconds)
  return {
    hours: Math.floor(total / 3600),
    minutes: Math.floor((total % 3600) / 60),
    seconds: total % 60,
  }
}

const pad2 = (n: number) => String(n).padStart(2, '0')

export function formatBytes(bytes: number | null | undefined): string {
  if (!isNumber(bytes))
    return NO_VALUE
  let value = bytes
  let unit = 0
  // The unit is picked before rounding, so 1,048,575 B stays "1024.0 KiB".
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024
    unit += 1
  }
  return `${value.toFixed(unit === 0 ? 0 : 1)} ${BYTE_UNITS[unit]}`
}

export function formatSpeed(bytesPerSecond: number | null | undefined): string {
  if (!isNumber(bytesPerSecond) || bytesPerSecond <= 0)
    return NO_VALUE
  return `${formatBytes(bytesPerSecond)}/s`
}

export function formatEta(seconds: number | null | undefined): string {
  if (!isNumber(seconds) || seconds <= 0)
    return NO_VALUE
  const t = splitSeconds(seconds)
  if (t.hours > 0)
    return `${t.hours} 时 ${t.minutes} 分`
  if (t.minutes > 0)
    return `${t.minutes} 分 ${t.seconds} 秒`
  return `${t.seconds} 秒`
}

export function formatDuration(seconds: number | null | undefined): string {
  if (!isNumber(seconds) || seconds < 0)
    return '时长未知'
  const t = splitSeconds(seconds)
  if (t.hours > 0)
    return `${t.hours}:${pad2(t.minutes)}:${pad2(t.seconds)}`
  return `${t.minutes}:${pad2(t.seconds)}`
}

export function formatDateTime(unixMillis: number | null | undefined): string {
  if (!isNumber(unixMillis) || unixMillis === 0)
    return NO_VALUE
  const d = new Date(unixMillis)
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`
}

export function formatErrorText(error: AppError): string {
  const lines = [`错误码：${error.code}`, `提示：${error.message}`]
  const detail = error.detail?.trim()
  if (detail)
    lines.push('', '详情：', detail)
  return lines.join('\n')
}
