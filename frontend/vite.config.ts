/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  // The page is served from app://localhost/ and every file is embedded, so
  // paths stay absolute from the root and names keep their content hashes.
  base: '/',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    // The page's policy forbids inline scripts; never inline the module preload helper.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // Page modules compile on first import; on a busy machine that alone can pass the default 5 s.
    testTimeout: 20_000,
  },
})
