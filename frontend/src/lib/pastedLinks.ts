/**
 * The links in a text: its words that name a scheme (`https://…`) or a web
 * address (`www.…`). A text of several lines put into the link field
 * would lose its line ends and run its links together into one.
 */
export function linksIn(text: string): string[] {
  return text.split(/\s+/).filter(word => /^[a-z][a-z0-9+.-]*:\/\/\S/i.test(word) || /^www\.\S/i.test(word))
}

/** What the link field says of a text holding `count` links, when it takes none of them. */
export const manyLinksText = (count: number) => `一次只能解析一个链接：这段文字里有 ${count} 个链接，请只粘贴其中一个。`

/** The refusal of a text holding more than one link, or null when it holds one or none. */
export function oneLinkRefusal(text: string): string | null {
  const count = linksIn(text).length
  return count > 1 ? manyLinksText(count) : null
}
