import { describe, expect, it } from 'vitest'
import { errorText, toAppError, toEngineError } from '../../src/lib/errors'

describe('toAppError', () => {
  it.each([
    ['an AppError from the back end', { code: 'db_error', message: '本地数据库操作失败', detail: 'disk I/O error' }, { code: 'db_error', message: '本地数据库操作失败', detail: 'disk I/O error' }],
    ['a shell rejection that is plain text', 'Command nope not found', { code: 'unknown', message: 'Command nope not found', detail: null }],
    ['a script error', new Error('bridge missing'), { code: 'unknown', message: 'bridge missing', detail: null }],
    ['an object without message', { code: 'x' }, { code: 'x', message: '设置操作失败', detail: null }],
    ['fields of the wrong type', { code: 7, message: null, detail: 42 }, { code: 'unknown', message: '设置操作失败', detail: null }],
    ['an empty detail, kept by default', { code: 'a', message: 'b', detail: '' }, { code: 'a', message: 'b', detail: '' }],
    ['null', null, { code: 'unknown', message: 'null', detail: null }],
    ['undefined', undefined, { code: 'unknown', message: 'undefined', detail: null }],
    ['a number', 404, { code: 'unknown', message: '404', detail: null }],
  ])('normalises %s', (_, value, expected) => {
    expect(toAppError(value, '设置操作失败')).toEqual(expected)
  })

  it('turns an empty detail into null when asked (update store)', () => {
    expect(toAppError({ code: 'a', message: 'b', detail: '' }, '更新操作失败', { emptyDetailAsNull: true }))
      .toEqual({ code: 'a', message: 'b', detail: null })
  })
})

describe('toEngineError', () => {
  it.each([
    ['an AppError', { code: 'engine_sha_mismatch', message: '校验失败', detail: 'expected x' }, { message: '校验失败', detail: 'expected x' }],
    ['an object without message', { code: 'ffmpeg_download' }, { message: '引擎升级失败', detail: null }],
    ['an empty detail', { message: 'm', detail: '' }, { message: 'm', detail: null }],
    ['plain text', 'Command install_deno not found', { message: 'Command install_deno not found', detail: null }],
  ])('normalises %s', (_, value, expected) => {
    expect(toEngineError(value)).toEqual(expected)
  })
})

describe('errorText', () => {
  it.each([
    [new Error('boom'), 'boom'],
    ['plain', 'plain'],
    [{ code: 'x' }, '[object Object]'],
  ])('gives the text of %o', (value, expected) => {
    expect(errorText(value)).toBe(expected)
  })
})
