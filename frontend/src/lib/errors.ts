import type { AppError } from '../api/types'

/** The form in which the engine store keeps the errors of its tool actions. */
export interface EngineActionError {
  message: string
  detail: string | null
}

export const ENGINE_ACTION_DEFAULT_MESSAGE = '引擎升级失败'

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null
}

/**
 * Turns a rejection into the error record the stores keep. The back end
 * rejects with an AppError object; the shell may reject with a bare string.
 */
export function toAppError(
  value: unknown,
  defaultMessage: string,
  { emptyDetailAsNull = false }: { emptyDetailAsNull?: boolean } = {},
): AppError {
  if (!isObject(value))
    return { code: 'unknown', message: String(value), detail: null }

  const detail = textOrNull(value.detail)
  return {
    code: textOrNull(value.code) ?? 'unknown',
    message: textOrNull(value.message) ?? defaultMessage,
    detail: emptyDetailAsNull && detail === '' ? null : detail,
  }
}

export function toEngineError(value: unknown): EngineActionError {
  if (!isObject(value))
    return { message: String(value), detail: null }

  const detail = textOrNull(value.detail)
  return {
    message: textOrNull(value.message) ?? ENGINE_ACTION_DEFAULT_MESSAGE,
    detail: detail ? detail : null,
  }
}

/** The plain text of a rejection: a script error's message, else the value itself. */
export function errorText(value: unknown): string {
  if (isObject(value) && typeof value.message === 'string')
    return value.message
  return String(value)
}
