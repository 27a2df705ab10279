import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The executable embeds dist/ as exactly three files: index.html, one script and one
// stylesheet under /assets/. Anything Vite would add on its own (preload helper, public
// folder copies, split CSS) is switched off so the shell never has to serve it.
export default defineConfig({
  plugins: [vue({ features: { optionsAPI: false } })],
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
        // One script: no chunk of its own for vendor code or dynamic imports.
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
  },
})
