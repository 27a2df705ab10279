// The built update page in a real browser engine: Debian's Chromium, headless, driven by
// playwright-core. The page is served from 127.0.0.1 by a small static server, and a stand-in
// bridge is installed before the page's script, as the shell would, so each test can deliver
// events and settle the UpdateMods call itself.
import { after, before, beforeEach, afterEach, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { createServer } from 'node:http'
import { mkdir, mkdtemp, readdir, readFile, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, extname, join, relative, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const here = dirname(fileURLToPath(import.meta.url))
const frontend = resolve(here, '../../frontend')
const outDir = resolve(process.env.PAGE_TEST_OUT ?? join(here, 'out'))
const browserPath = process.env.CHROMIUM ?? '/usr/bin/chromium'
const VIEWPORT = { width: 600, height: 420 }
const LIMIT = { timeout: 60_000 } // a guard against a hang, not a measure of speed

let dist // built page folder
let builtHere = false
let server
let origin
let requests = []
let browser

// Builds into a folder of our own, so a concurrent build of frontend/dist is never read
// half-written; PAGE_DIST points at an existing build instead.
async function buildPage() {
  if (process.env.PAGE_DIST) return resolve(process.env.PAGE_DIST)
  const out = await mkdtemp(join(tmpdir(), 'tessaril-page-'))
  builtHere = true
  const run = spawnSync(
    'npm',
    ['run', 'build', '--', '--outDir', out, '--emptyOutDir', '--logLevel', 'warn'],
    { cwd: frontend, encoding: 'utf8' },
  )
  if (run.status !== 0) {
    throw new Error(`page build failed (${run.status}):\n${run.stdout}\n${run.stderr}`)
  }
  return out
}

async function listFiles(dir) {
  const found = []
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) found.push(...(await listFiles(path)))
    else found.push(path)
  }
  return found
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
}

function startServer(root) {
  return new Promise((resolveStart) => {
    const srv = createServer(async (req, res) => {
      const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
      requests.push(path)
      const file = resolve(root, '.' + (path === '/' ? '/index.html' : path))
      try {
        if (!file.startsWith(root + sep)) throw new Error('outside')
        const body = await readFile(file)
        res.writeHead(200, { 'content-type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' })
        res.end(body)
      } catch {
        res.writeHead(404)
        res.end()
      }
    })
    srv.listen(0, '127.0.0.1', () => resolveStart(srv))
  })
}

// Runs in the page before any of its scripts.
function standInBridge() {
  const calls = []
  const subscriptions = []
  window.__bridge = {
    calls,
    subscriptions,
    emit(name, ...args) {
      for (const s of subscriptions.slice()) if (s.name === name && !s.cancelled) s.handler(...args)
    },
    answer(value) {
      calls[calls.length - 1].resolve(value)
    },
    reject(value) {
      calls[calls.length - 1].reject(value)
    },
  }
  window.tessaril = {
    App: {
      UpdateMods: (...args) =>
        new Promise((resolve, reject) => calls.push({ args, resolve, reject })),
    },
    on(name, handler, maxDeliveries) {
      const s = { name, handler, maxDeliveries, cancelled: false }
      subscriptions.push(s)
      return () => {
        s.cancelled = true
      }
    },
  }
}

before(async () => {
  dist = await buildPage()
  server = await startServer(dist)
  origin = `http://127.0.0.1:${server.address().port}`
  browser = await chromium.launch({ executablePath: browserPath, headless: true })
  await mkdir(outDir, { recursive: true })
}, LIMIT)

after(async () => {
  await browser?.close()
  server?.close()
  if (builtHere) await rm(dist, { recursive: true, force: true })
})

let context
let page
let pageErrors

beforeEach(async () => {
  context = await browser.newContext({ viewport: VIEWPORT })
  page = await context.newPage()
  pageErrors = []
  page.on('pageerror', (e) => pageErrors.push(String(e)))
  page.on('console', (m) => {
    // The engine asks for /favicon.ico on its own; the page has none, so that 404 is expected.
    if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) pageErrors.push(m.text())
  })
  await page.addInitScript(standInBridge)
  requests = []
  await page.goto(origin + '/')
  await page.waitForSelector('main.container .card h1')
})

afterEach(async () => {
  await context.close()
  assert.deepEqual(pageErrors, [], 'the page logged errors')
})

const emit = (payload) => page.evaluate((p) => window.__bridge.emit('update-progress', p), payload)

// Waits for the fill's width transition (if one runs) to end, then reports fill and track.
async function settledBar() {
  return page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    const fill = document.querySelector('.progress-fill')
    await Promise.all(fill.getAnimations().map((a) => a.finished))
    return {
      fill: fill.getBoundingClientRect().width,
      track: document.querySelector('.progress-bar').getBoundingClientRect().width,
    }
  })
}

async function texts() {
  return page.evaluate(() => ({
    button: document.querySelector('button').innerText,
    disabled: document.querySelector('button').disabled,
    percent: document.querySelector('.progress-text').innerText,
    status: document.querySelector('.status').textContent,
  }))
}

describe('build output', () => {
  test('is one index.html and one hashed script and stylesheet under assets/', async () => {
    const files = (await listFiles(dist)).map((f) => relative(dist, f).split(sep).join('/'))
    assert.equal(files.length, 3, files.join(', '))
    assert.ok(files.includes('index.html'), files.join(', '))
    assert.equal(files.filter((f) => /^assets\/index-[\w-]+\.css$/.test(f)).length, 1, files.join(', '))
    assert.equal(files.filter((f) => /^assets\/index-[\w-]+\.js$/.test(f)).length, 1, files.join(', '))

    const html = await readFile(join(dist, 'index.html'), 'utf8')
    assert.match(html, /^<!DOCTYPE html>/i)
    assert.doesNotMatch(html, /modulepreload|icon/)
  })

  test('gives a standards-mode document with its head in order', async () => {
    const doc = await page.evaluate(() => ({
      mode: document.compatMode,
      doctype: document.doctype?.name,
      lang: document.documentElement.getAttribute('lang'),
      head: [...document.head.children].map((e) => ({
        tag: e.tagName.toLowerCase(),
        attrs: Object.fromEntries([...e.attributes].map((a) => [a.name, a.value])),
        text: e.tagName === 'TITLE' ? e.textContent : undefined,
      })),
      body: [...document.body.children].map((e) => e.tagName.toLowerCase() + '#' + e.id),
      title: document.title,
    }))
    assert.equal(doc.mode, 'CSS1Compat')
    assert.equal(doc.doctype, 'html')
    assert.equal(doc.lang, 'fr')
    assert.equal(doc.title, 'Tessaril')
    assert.deepEqual(doc.body, ['div#app'])

    const [charset, viewport, title, script, link, ...rest] = doc.head
    assert.deepEqual(rest, [])
    assert.deepEqual(charset, { tag: 'meta', attrs: { charset: 'UTF-8' }, text: undefined })
    assert.deepEqual(viewport, {
      tag: 'meta',
      attrs: { name: 'viewport', content: 'width=device-width, initial-scale=1.0' },
      text: undefined,
    })
    assert.deepEqual(title, { tag: 'title', attrs: {}, text: 'Tessaril' })
    assert.equal(script.tag, 'script')
    assert.equal(script.attrs.type, 'module')
    assert.equal(script.attrs.crossorigin, '')
    assert.match(script.attrs.src, /^\/assets\/index-[\w-]+\.js$/)
    assert.equal(Object.keys(script.attrs).length, 3)
    assert.equal(link.tag, 'link')
    assert.equal(link.attrs.rel, 'stylesheet')
    assert.equal(link.attrs.crossorigin, '')
    assert.match(link.attrs.href, /^\/assets\/index-[\w-]+\.css$/)
    assert.equal(Object.keys(link.attrs).length, 3)

    // Nothing else is fetched: no font, no image, no extra chunk.
    const fetched = requests.filter((p) => p !== '/favicon.ico').sort()
    assert.deepEqual(fetched, ['/', link.attrs.href, script.attrs.src].sort())
  })
})

describe('update page', () => {
  test('fresh page', LIMIT, async () => {
    assert.equal(await page.locator('h1').innerText(), 'Tessaril')
    assert.deepEqual(await texts(), {
      button: 'Mettre à jour',
      disabled: false,
      percent: '0%',
      status: 'Prêt',
    })
    assert.equal((await settledBar()).fill, 0)
    const bridge = await page.evaluate(() => ({
      subscriptions: window.__bridge.subscriptions.map((s) => [s.name, s.maxDeliveries]),
      calls: window.__bridge.calls.length,
    }))
    assert.deepEqual(bridge, { subscriptions: [['update-progress', -1]], calls: 0 })
    await page.screenshot({ path: join(outDir, 'page-idle.png') })
  })

  test('computed styles', LIMIT, async () => {
    const PROPS = [
      'color', 'backgroundColor', 'minHeight', 'marginTop', 'marginRight', 'marginBottom',
      'marginLeft', 'fontFamily', 'display', 'alignItems', 'justifyContent', 'paddingTop',
      'paddingRight', 'paddingBottom', 'paddingLeft', 'textAlign', 'borderTopWidth',
      'borderTopStyle', 'borderTopColor', 'borderRightWidth', 'borderBottomWidth',
      'borderLeftWidth', 'borderTopLeftRadius', 'borderBottomRightRadius', 'width', 'maxWidth',
      'height', 'boxShadow', 'fontSize', 'fontWeight', 'lineHeight', 'cursor', 'opacity',
      'overflow', 'transitionProperty', 'transitionDuration', 'transitionTimingFunction',
      'boxSizing',
    ]
    const styles = await page.evaluate((props) => {
      const pick = (el) => {
        const cs = getComputedStyle(el)
        return Object.fromEntries(props.map((p) => [p, cs[p]]))
      }
      const one = (sel) => pick(document.querySelector(sel))
      return {
        html: pick(document.documentElement),
        body: pick(document.body),
        app: one('#app'),
        container: one('.container'),
        card: one('.card'),
        h1: one('h1'),
        description: one('.description'),
        button: one('button'),
        wrapper: one('.progress-wrapper'),
        bar: one('.progress-bar'),
        fill: one('.progress-fill'),
        text: one('.progress-text'),
        status: one('.status'),
        sizing: [...document.querySelectorAll('*')].map((e) => getComputedStyle(e).boxSizing),
      }
    }, PROPS)

    const WHITE = 'rgb(255, 255, 255)'
    const YELLOW = 'rgb(255, 204, 54)'
    const FONTS = 'Inter, Arial, sans-serif'
    const margins = (t, r, b, l) => ({ marginTop: t, marginRight: r, marginBottom: b, marginLeft: l })
    const paddings = (t, r, b, l) => ({ paddingTop: t, paddingRight: r, paddingBottom: b, paddingLeft: l })
    // Card: 480 wide (the 600-wide viewport less 2 × 32 leaves 536); its content box is
    // 480 - 2 × 32 padding - 2 × 1 border = 414.
    const expected = {
      html: { color: WHITE, backgroundColor: 'rgb(22, 22, 22)', minHeight: '100%', ...margins('0px', '0px', '0px', '0px'), fontFamily: FONTS },
      body: { color: WHITE, backgroundColor: 'rgb(22, 22, 22)', minHeight: '100%', ...margins('0px', '0px', '0px', '0px'), fontFamily: FONTS },
      app: { color: WHITE, backgroundColor: 'rgb(22, 22, 22)', minHeight: '100%', ...margins('0px', '0px', '0px', '0px'), fontFamily: FONTS },
      container: {
        display: 'flex', alignItems: 'center', justifyContent: 'center',
        minHeight: `${VIEWPORT.height}px`, ...paddings('32px', '32px', '32px', '32px'),
      },
      card: {
        textAlign: 'center', backgroundColor: 'rgb(34, 34, 34)',
        borderTopWidth: '1px', borderRightWidth: '1px', borderBottomWidth: '1px', borderLeftWidth: '1px',
        borderTopStyle: 'solid', borderTopColor: 'rgb(51, 51, 51)',
        borderTopLeftRadius: '18px', borderBottomRightRadius: '18px',
        width: '480px', maxWidth: '480px', ...paddings('32px', '32px', '32px', '32px'),
        boxShadow: 'rgba(0, 0, 0, 0.35) 0px 20px 60px 0px',
      },
      h1: { ...margins('0px', '0px', '12px', '0px'), fontSize: '28px', fontFamily: FONTS },
      description: { color: 'rgb(189, 189, 189)', ...margins('0px', '0px', '28px', '0px'), lineHeight: '24px' },
      button: {
        cursor: 'pointer', color: 'rgb(17, 17, 17)', backgroundColor: YELLOW,
        borderTopStyle: 'none', borderTopWidth: '0px', borderTopLeftRadius: '12px',
        borderBottomRightRadius: '12px', width: '414px', ...paddings('14px', '18px', '14px', '18px'),
        fontSize: '16px', fontWeight: '700', opacity: '1',
      },
      wrapper: { marginTop: '28px' },
      bar: {
        backgroundColor: 'rgb(58, 58, 58)', borderTopLeftRadius: '999px',
        borderBottomRightRadius: '999px', width: '414px', height: '16px', overflow: 'hidden',
      },
      fill: {
        backgroundColor: YELLOW, borderTopLeftRadius: '999px', borderBottomRightRadius: '999px',
        width: '0px', height: '16px', transitionProperty: 'width', transitionDuration: '0.18s',
        transitionTimingFunction: 'ease',
      },
      text: { color: 'rgb(215, 215, 215)', marginTop: '8px', fontSize: '14px' },
      status: {
        color: WHITE, minHeight: '24px', ...margins('22px', '0px', '0px', '0px'), lineHeight: '23.2px',
      },
    }
    for (const [name, want] of Object.entries(expected)) {
      const got = Object.fromEntries(Object.keys(want).map((k) => [k, styles[name][k]]))
      assert.deepEqual(got, want, name)
    }
    assert.ok(styles.sizing.length >= 12)
    assert.ok(styles.sizing.every((s) => s === 'border-box'), 'border-box on every element')
    // The button keeps the engine's control font instead of inheriting the page's.
    assert.notEqual(styles.button.fontFamily, FONTS)
  })

  test('card takes the full width on a narrow window', LIMIT, async () => {
    await page.setViewportSize({ width: 400, height: 600 })
    const width = await page.evaluate(() => document.querySelector('.card').getBoundingClientRect().width)
    assert.equal(width, 400 - 2 * 32)
  })

  test('an event at 40 fills 40 % of the track after the transition', LIMIT, async () => {
    // Emit and look at the running animation in one page task: on a busy machine a second round
    // trip can arrive after the 0.18 s transition has already ended.
    const transition = await page.evaluate(async (p) => {
      window.__bridge.emit('update-progress', p)
      const fill = document.querySelector('.progress-fill')
      const started = new Promise((resolve) => fill.addEventListener('transitionrun', resolve, { once: true }))
      await started
      return fill.getAnimations().map((a) => [a.transitionProperty, a.effect.getTiming().duration])
    }, { progress: 40, status: 'Téléchargement mods/a.jar...' })
    assert.deepEqual(transition, [['width', 180]])
    const { fill, track } = await settledBar()
    assert.ok(Math.abs(fill - 0.4 * track) < 0.5, `fill ${fill} of track ${track}`)
    assert.deepEqual(await texts(), {
      button: 'Mettre à jour',
      disabled: false,
      percent: '40%',
      status: 'Téléchargement mods/a.jar...',
    })
  })

  test('markup in a status is shown literally; an empty status keeps its line', LIMIT, async () => {
    const markup = '<b>gras</b> <img src=x onerror="window.__hacked=1"> &amp; & "q"'
    await emit({ status: markup })
    const shown = await page.evaluate(() => {
      const s = document.querySelector('.status')
      return { text: s.textContent, elements: s.children.length, hacked: window.__hacked }
    })
    assert.deepEqual(shown, { text: markup, elements: 0, hacked: undefined })

    await emit({ progress: 0, status: '' })
    const height = await page.evaluate(() => document.querySelector('.status').getBoundingClientRect().height)
    assert.equal(height, 24)
  })

  test('a run: busy look, no second call, then the answer', LIMIT, async () => {
    await emit({ progress: 70, status: 'avant' })
    await page.click('button')
    const busy = await page.evaluate(() => {
      const b = document.querySelector('button')
      const cs = getComputedStyle(b)
      return { cursor: cs.cursor, opacity: cs.opacity, calls: window.__bridge.calls.map((c) => c.args) }
    })
    assert.deepEqual(busy, { cursor: 'not-allowed', opacity: '0.65', calls: [[]] })
    assert.deepEqual(await texts(), {
      button: 'Mise à jour...',
      disabled: true,
      percent: '0%',
      status: 'Démarrage de la mise à jour...',
    })
    assert.equal((await settledBar()).fill, 0)

    // A real pointer click on the disabled button reaches nothing.
    const box = await page.locator('button').boundingBox()
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
    assert.equal(await page.evaluate(() => window.__bridge.calls.length), 1)

    await emit({ progress: 40, status: 'Téléchargement mods/a.jar...' })
    await settledBar()
    await page.screenshot({ path: join(outDir, 'page-running.png') })

    await page.evaluate(() => window.__bridge.answer('Mise à jour terminée'))
    await page.waitForFunction(() => !document.querySelector('button').disabled)
    const { fill, track } = await settledBar()
    assert.equal(fill, track)
    assert.deepEqual(await texts(), {
      button: 'Mettre à jour',
      disabled: false,
      percent: '100%',
      status: 'Mise à jour terminée',
    })
    const idle = await page.evaluate(() => {
      const cs = getComputedStyle(document.querySelector('button'))
      return [cs.cursor, cs.opacity]
    })
    assert.deepEqual(idle, ['pointer', '1'])
  })

  test('an answer that is not a text leaves the status line and the bar', LIMIT, async () => {
    await page.click('button')
    await emit({ progress: 30, status: 'Installé: a.jar' })
    await page.evaluate(() => window.__bridge.answer(null))
    await page.waitForFunction(() => !document.querySelector('button').disabled)
    const { fill, track } = await settledBar()
    assert.ok(Math.abs(fill - 0.3 * track) < 0.5, `fill ${fill} of track ${track}`)
    assert.deepEqual(await texts(), {
      button: 'Mettre à jour',
      disabled: false,
      percent: '30%',
      status: 'Installé: a.jar',
    })
  })

  test('a rejected call shows the error and keeps the bar', LIMIT, async () => {
    await page.click('button')
    await emit({ progress: 25, status: 'Installé: a.jar' })
    await page.evaluate(() => window.__bridge.reject('canal <fermé>'))
    await page.waitForFunction(() => !document.querySelector('button').disabled)
    const { fill, track } = await settledBar()
    assert.ok(Math.abs(fill - 0.25 * track) < 0.5)
    assert.deepEqual(await texts(), {
      button: 'Mettre à jour',
      disabled: false,
      percent: '25%',
      status: 'Erreur: canal <fermé>',
    })
  })
})
