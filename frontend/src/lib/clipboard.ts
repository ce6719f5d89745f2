/** Copies a text; true when it reached the clipboard. Never rejects. */
export async function copyText(text: string): Promise<boolean> {
  if (!text)
    return false

  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text)
      return true
    }
  }
  catch {
    // The web view may refuse the asynchronous clipboard; fall back below.
  }

  return copyWithTextArea(text)
}

function copyWithTextArea(text: string): boolean {
  const area = document.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.style.position = 'fixed'
  area.style.opacity = '0'
  try {
    document.body.appendChild(area)
    area.select()
    return document.execCommand('copy')
  }
  catch {
    return false
  }
  finally {
    area.remove()
  }
}
