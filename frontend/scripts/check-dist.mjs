// The desktop shell embeds exactly three files; fail the build when the
// output takes any other shape.
import { readdirSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'

// The build directory may be given; the default is the one `vite build` writes.
const dist = process.argv[2] ? resolve(process.argv[2]) : new URL('../dist/', import.meta.url).pathname
const problems = []

const top = readdirSync(dist).sort()
if (top.join(',') !== 'assets,index.html')
  problems.push(`dist/ holds ${top.join(', ')}; expected assets/ and index.html`)

const assets = readdirSync(join(dist, 'assets'))
const scripts = assets.filter(f => /^index-[\w-]+\.js$/.test(f))
const styles = assets.filter(f => /^index-[\w-]+\.css$/.test(f))
if (scripts.length !== 1 || styles.length !== 1 || assets.length !== 2)
  problems.push(`dist/assets holds ${assets.join(', ')}; expected one index-<hash>.js and one index-<hash>.css`)

const html = readFileSync(join(dist, 'index.html'), 'utf8')
if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html) || /<style[\s>]/i.test(html) || /\sstyle=/i.test(html))
  problems.push('index.html carries an inline script or style')
for (const name of [...scripts, ...styles]) {
  if (!html.includes(`"/assets/${name}"`))
    problems.push(`index.html does not name /assets/${name}`)
}

if (problems.length > 0) {
  console.error(problems.join('\n'))
  process.exit(1)
}
console.log(`dist: index.html, assets/${scripts[0]}, assets/${styles[0]}`)
