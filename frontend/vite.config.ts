import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import { readFileSync } from 'node:fs'

// The desktop build passes the program's version; package.json carries the
// same number for the dev server and the tests.
function appVersion(): string {
  const fromBuild = process.env.VEXA_APP_VERSION?.trim()
  if (fromBuild)
    return fromBuild
  const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as { version: string }
  return pkg.version
}

// The desktop shell serves exactly three stored files: index.html, one script
// and one style sheet. Everything below keeps the build to that shape.
export default defineConfig({
  base: '/',
  publicDir: false,
  plugins: [vue(), tailwindcss()],
  define: {
    __APP_VERSION__: JSON.stringify(appVersion()),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    restoreMocks: true,
  },
})
