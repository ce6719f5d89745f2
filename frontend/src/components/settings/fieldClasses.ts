// Classes shared by the settings cards. Text fields and selects share one
// look; a field is as wide as its row unless it is given a width of its own.
// A select leaves room for its chevron.
export const fieldLook = 'h-[34px] rounded-lg border border-(--border) bg-(--bg) px-3 py-2 text-xs text-(--text) focus:border-(--accent)'
export const inputClass = `w-full ${fieldLook}`
export const selectClass = `w-full ${fieldLook} pr-8`
export const narrowSelect = (width: 'w-[240px]' | 'w-[160px]') => `${fieldLook} ${width} pr-8`
export const smallButton = 'inline-flex shrink-0 items-center gap-1.5 rounded-lg border border-(--border) px-3 py-2 text-xs transition-colors hover:bg-(--bg) disabled:opacity-50'
export const accentButton = 'inline-flex shrink-0 items-center gap-1.5 rounded-lg bg-(--accent) px-3 py-2 text-xs font-medium text-white transition-colors hover:bg-(--accent-hover) disabled:opacity-50 disabled:hover:bg-(--accent)'
export const code = 'rounded bg-(--surface-strong) px-1 font-mono'
