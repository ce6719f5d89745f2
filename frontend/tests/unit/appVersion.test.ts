import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { APP_VERSION_FALLBACK } from '../../src/lib/shellTexts'

const read = (path: string) => readFileSync(resolve(process.cwd(), path), 'utf8')

describe('the version the page shows before the shell answers', () => {
  const cmakeVersion = /project\(\s*vexa_gui\s+VERSION\s+([\d.]+)/.exec(read('../CMakeLists.txt'))?.[1]
  const packageVersion = (JSON.parse(read('package.json')) as { version: string }).version

  it('is the program version that CMake names, which package.json repeats', () => {
    expect(cmakeVersion).toMatch(/^\d+\.\d+\.\d+$/)
    expect(packageVersion).toBe(cmakeVersion)
    expect(APP_VERSION_FALLBACK).toBe(cmakeVersion)
  })
})
