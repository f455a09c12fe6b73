// Page build: one module script and one stylesheet under /assets/, into dist/ unless
// --outDir says otherwise (the CMake build writes into its own tree). The page refers to
// its files by relative URLs, so it loads from any directory of any origin: the root of
// vantorel://app/ as well as a secret path prefix of a loopback HTTP server.
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
  },
})
