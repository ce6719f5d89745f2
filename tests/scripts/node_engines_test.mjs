// Every Node.js version that scripts/node.sh takes, and the one it pins, is one
// that every package of frontend/package-lock.json accepts (its `engines`): a
// package that asks for more makes this fail before the page's build does.
//   node node_engines_test.mjs scripts/node.sh frontend
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';

const [script, frontend] = process.argv.slice(2);
const shell = readFileSync(script, 'utf8');
const accepted = shell.match(/^accepted='([^']+)'$/m)?.[1];
const pinned = shell.match(/^node_version=(\S+)$/m)?.[1];
if (!accepted || !pinned) throw new Error(`${script} names no accepted range or pinned version`);
// npm's own reading of ranges; the page's tools bring it.
const semver = createRequire(resolve(frontend, 'package.json'))('semver');

const refusals = [];
if (!semver.satisfies(pinned, accepted)) refusals.push(`the pinned ${pinned} is outside ${accepted}`);
const lock = JSON.parse(readFileSync(`${frontend}/package-lock.json`, 'utf8'));
for (const [path, entry] of Object.entries(lock.packages)) {
  const range = entry.engines?.node;
  if (typeof range === 'string' && !semver.subset(accepted, range)) {
    refusals.push(`${path.replace(/^.*node_modules\//, '')}@${entry.version} asks for ${range}`);
  }
}
if (refusals.length) {
  console.error(`Node.js ${accepted} (scripts/node.sh) is not what every package accepts:\n  ${refusals.join('\n  ')}`);
  process.exit(1);
}
console.log(`node engines: ${accepted} and the pinned ${pinned} suit every package`);
