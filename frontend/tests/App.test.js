import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import App from '../src/App.vue'

const DESCRIPTION = 'Télécharge et vérifie les mods Minecraft depuis le manifest S3.'
const STARTING = 'Démarrage de la mise à jour...'

// Stand-in for the shell's bridge: records subscriptions and calls, and lets a test deliver
// events and settle each pending UpdateMods call by hand.
function installBridge() {
  const bridge = {
    subscriptions: [],
    calls: [],
    emit(name, ...args) {
      for (const s of this.subscriptions) if (s.name === name && !s.cancelled) s.handler(...args)
    },
    get pending() {
      return this.calls[this.calls.length - 1]
    },
  }
  window.tessaril = {
    App: {
      UpdateMods: vi.fn(
        (...args) =>
          new Promise((resolve, reject) => bridge.calls.push({ args, resolve, reject })),
      ),
    },
    on: vi.fn((name, handler, maxDeliveries) => {
      const sub = { name, handler, maxDeliveries, cancelled: false }
      bridge.subscriptions.push(sub)
      return () => {
        sub.cancelled = true
      }
    }),
  }
  return bridge
}

let bridge
let wrapper

beforeEach(() => {
  bridge = installBridge()
  wrapper = mount(App, { attachTo: document.body })
})

afterEach(() => {
  wrapper.unmount()
  delete window.tessaril
})

const el = (sel) => wrapper.get(sel).element
const view = () => ({
  fill: el('.progress-fill').style.width,
  percent: el('.progress-text').textContent,
  status: el('.status').textContent,
  label: el('button').textContent,
  disabled: el('button').disabled,
})

async function emit(payload, ...more) {
  bridge.emit('update-progress', payload, ...more)
  await flushPromises()
}

async function click() {
  await wrapper.get('button').trigger('click')
  await flushPromises()
}

describe('fresh page', () => {
  it('renders the exact element tree with its initial state', () => {
    const main = wrapper.element
    expect(main.tagName).toBe('MAIN')
    expect(main.className).toBe('container')
    expect([...main.children].map((c) => `${c.tagName}.${c.className}`)).toEqual(['SECTION.card'])

    const card = main.firstElementChild
    const children = [...card.children].map((c) => [c.tagName, c.getAttribute('class')])
    expect(children).toEqual([
      ['H1', null],
      ['P', 'description'],
      ['BUTTON', null],
      ['DIV', 'progress-wrapper'],
      ['P', 'status'],
    ])

    expect(el('h1').textContent).toBe('Tessaril')
    // One blank each side: invisible, but part of the text.
    expect(el('.description').textContent).toBe(` ${DESCRIPTION} `)

    const button = el('button')
    expect(button.hasAttribute('type')).toBe(false)
    expect(button.attributes.length).toBe(0) // not even disabled="false"

    const wrapperDiv = el('.progress-wrapper')
    expect([...wrapperDiv.children].map((c) => `${c.tagName}.${c.className}`)).toEqual([
      'DIV.progress-bar',
      'DIV.progress-text',
    ])
    const bar = el('.progress-bar')
    expect(bar.children.length).toBe(1)
    expect(bar.firstElementChild.className).toBe('progress-fill')
    expect(bar.firstElementChild.childNodes.length).toBe(0)

    // main, section, h1, p, button, wrapper, bar, fill, text, status: nothing else.
    expect(main.querySelectorAll('*').length).toBe(9)

    expect(view()).toEqual({
      fill: '0%',
      percent: '0% ',
      status: 'Prêt',
      label: 'Mettre à jour',
      disabled: false,
    })
    expect(wrapper.vm.statusText).toBe('Prêt')
    expect(wrapper.vm.progressPercent).toBe(0)
    expect(wrapper.vm.busy).toBe(false)
  })

  it('subscribes once, to update-progress with no delivery limit, and calls nothing', () => {
    expect(window.tessaril.on).toHaveBeenCalledTimes(1)
    expect(window.tessaril.on).toHaveBeenCalledWith('update-progress', expect.any(Function), -1)
    expect(window.tessaril.App.UpdateMods).not.toHaveBeenCalled()
  })

  it('mounts from main.js onto #app, replacing its content', async () => {
    wrapper.unmount()
    document.body.innerHTML = '<div id="app"><span>old</span></div>'
    vi.resetModules()
    await import('../src/main.js')
    const app = document.getElementById('app')
    expect(app.querySelector('span')).toBeNull()
    expect(app.querySelector('main.container > section.card > h1').textContent).toBe('Tessaril')
    expect(window.tessaril.on).toHaveBeenCalledTimes(2) // this test's mount plus main.js's
    // Re-mount something so afterEach has a wrapper to unmount.
    wrapper = mount(App)
  })
})

describe('update-progress handler', () => {
  // Each case starts from 37 % and the status "Avant".
  const unchanged = { fill: '37%', percent: '37% ', status: 'Avant' }
  const cases = [
    ['no payload', [], unchanged],
    ['null', [null], unchanged],
    ['false', [false], unchanged],
    ['0', [0], unchanged],
    ['empty text', [''], unchanged],
    ['empty object', [{}], unchanged],
    ['null fields', [{ progress: null, status: null }], unchanged],
    ['status only', [{ status: 'Déjà à jour: a.jar' }], { ...unchanged, status: 'Déjà à jour: a.jar' }],
    ['progress only', [{ progress: 55 }], { ...unchanged, fill: '55%', percent: '55% ' }],
    ['0 and empty text are values', [{ progress: 0, status: '' }], { fill: '0%', percent: '0% ', status: '' }],
    ['above 100, not clamped', [{ progress: 150, status: 'x' }], { fill: '150%', percent: '150% ', status: 'x' }],
    // A negative width is not valid CSS: the engine keeps the previous one; the text shows -5.
    ['negative, not clamped', [{ progress: -5 }], { ...unchanged, percent: '-5% ' }],
    ['fraction, not rounded', [{ progress: 33.25 }], { ...unchanged, fill: '33.25%', percent: '33.25% ' }],
    ['extra arguments ignored', [{ progress: 80, status: 'a' }, { progress: 1, status: 'b' }], { fill: '80%', percent: '80% ', status: 'a' }],
    // Odd payloads: none of these has the two fields, so nothing changes and nothing throws.
    ['array', [[{ progress: 90, status: 'dans un tableau' }]], unchanged],
    ['text', ['Installé: a.jar'], unchanged],
    ['true', [true], unchanged],
    ['number', [42], unchanged],
    ['fields nested one level down', [{ payload: { progress: 90, status: 'z' } }], unchanged],
  ]

  it.each(cases)('%s', async (_name, args, expected) => {
    await emit({ progress: 37, status: 'Avant' })
    await emit(...args)
    const { fill, percent, status } = view()
    expect({ fill, percent, status }).toEqual(expected)
  })

  it('shows odd field values as text, never as markup', async () => {
    await emit({ progress: '12', status: 7 })
    expect(view()).toMatchObject({ fill: '12%', percent: '12% ', status: '7' })

    await emit({ progress: 20, status: { file: '<b>a.jar</b>', list: ['<i>x</i>'] } })
    const status = el('.status')
    expect(status.children.length).toBe(0)
    expect(status.textContent).toContain('<b>a.jar</b>')
    expect(status.textContent).toContain('<i>x</i>')

    await emit({ status: ['<img src=x onerror="window.hacked=1">'] })
    expect(el('.status').children.length).toBe(0)
    expect(window.hacked).toBeUndefined()
  })

  it('shows markup characters and very long texts literally', async () => {
    const markup = '<script>window.hacked=1</script><b>gras</b> & &amp; "q" \'a\''
    await emit({ progress: 10, status: markup })
    expect(el('.status').textContent).toBe(markup)
    expect(el('.status').children.length).toBe(0)
    expect(window.hacked).toBeUndefined()

    const long = 'Téléchargement ' + '<x>'.repeat(50_000) + '\n' + 'é'.repeat(100_000)
    await emit({ status: long })
    expect(el('.status').textContent).toBe(long)
    expect(el('.status').children.length).toBe(0)
  })

  it('moves the view whether a call is pending or not', async () => {
    await emit({ progress: 25, status: 'sans appel' })
    expect(view()).toMatchObject({ fill: '25%', status: 'sans appel', disabled: false })

    await click()
    await emit({ progress: 50, status: 'pendant' })
    expect(view()).toMatchObject({ fill: '50%', percent: '50% ', status: 'pendant', disabled: true })
  })
})

describe('click handler', () => {
  it('runs the whole flow on success', async () => {
    await emit({ progress: 37, status: 'ancienne course' })
    await click()

    expect(window.tessaril.App.UpdateMods).toHaveBeenCalledTimes(1)
    expect(bridge.pending.args).toEqual([])
    expect(view()).toEqual({
      fill: '0%',
      percent: '0% ',
      status: STARTING,
      label: 'Mise à jour...',
      disabled: true,
    })
    expect(wrapper.vm.busy).toBe(true)

    await emit({ progress: 0, status: 'Chargement du manifest...' })
    await emit({ progress: 50, status: 'Installé: a.jar' })
    expect(view()).toMatchObject({ fill: '50%', status: 'Installé: a.jar', disabled: true })

    bridge.pending.resolve('Mise à jour terminée')
    await flushPromises()
    expect(view()).toEqual({
      fill: '100%',
      percent: '100% ',
      status: 'Mise à jour terminée',
      label: 'Mettre à jour',
      disabled: false,
    })
    expect(wrapper.vm.busy).toBe(false)
  })

  // The bar stays where the events left it (60) only for an exact "Erreur" prefix.
  it.each([
    ['Erreur: Get "https://h/releases/manifest.json": 404 Not Found', '60%'],
    ['Erreur', '60%'],
    ['Erreurs en série', '60%'],
    ['erreur: minuscule', '100%'],
    ['ERREUR', '100%'],
    [' Erreur: blanc devant', '100%'],
    ['Err', '100%'],
    ['', '100%'],
    ['<b>Erreur</b>', '100%'],
  ])('answer %j leaves the bar at %s', async (answer, fill) => {
    await click()
    await emit({ progress: 60, status: 'Téléchargement a.jar...' })
    bridge.pending.resolve(answer)
    await flushPromises()
    expect(view()).toMatchObject({ fill, status: answer, disabled: false, label: 'Mettre à jour' })
    expect(el('.status').children.length).toBe(0)
  })

  it.each([
    ['a text', 'pont fermé', 'Erreur: pont fermé'],
    ['an Error', new Error('canal rompu'), 'Erreur: Error: canal rompu'],
    ['a TypeError', new TypeError('x is null'), 'Erreur: TypeError: x is null'],
    ['undefined', undefined, 'Erreur: undefined'],
    ['null', null, 'Erreur: null'],
    ['an object', { code: 1 }, 'Erreur: [object Object]'],
    ['an object without prototype', Object.create(null), 'Erreur: [object Object]'],
    ['markup', '<img src=x onerror="window.hacked=1">', 'Erreur: <img src=x onerror="window.hacked=1">'],
  ])('a rejection with %s is shown as text and keeps the bar', async (_name, reason, status) => {
    await click()
    await emit({ progress: 45, status: 'Installé: a.jar' })
    bridge.pending.reject(reason)
    await flushPromises()
    expect(view()).toEqual({
      fill: '45%',
      percent: '45% ',
      status,
      label: 'Mettre à jour',
      disabled: false,
    })
    expect(el('.status').children.length).toBe(0)
    expect(window.hacked).toBeUndefined()
  })

  it('treats a bridge that throws at once like a rejection', async () => {
    window.tessaril.App.UpdateMods.mockImplementationOnce(() => {
      throw new Error('pas de pont')
    })
    await click()
    expect(view()).toMatchObject({
      fill: '0%',
      status: 'Erreur: Error: pas de pont',
      disabled: false,
      label: 'Mettre à jour',
    })
  })

  // Not a text: neither shown nor taken for a success; only the button comes back.
  it.each([
    ['an object', { status: 'Mise à jour terminée' }],
    ['an array', ['a', 'b']],
    ['a number', 100],
    ['true', true],
    ['undefined', undefined],
    ['null', null],
    ['an object without prototype', Object.create(null)],
  ])('an answer that is %s leaves the status line and the bar', async (_name, answer) => {
    await click()
    await emit({ progress: 70, status: 'Installé: a.jar' })
    bridge.pending.resolve(answer)
    await flushPromises()
    expect(view()).toEqual({
      fill: '70%',
      percent: '70% ',
      status: 'Installé: a.jar',
      label: 'Mettre à jour',
      disabled: false,
    })
  })

  it('keeps the starting text when a non-text answer comes before any event', async () => {
    await click()
    bridge.pending.resolve(null)
    await flushPromises()
    expect(view()).toMatchObject({ fill: '0%', status: STARTING, disabled: false })
  })

  it('ignores clicks while pending and starts afresh from Idle', async () => {
    await click()
    await click() // disabled button: no second call
    expect(window.tessaril.App.UpdateMods).toHaveBeenCalledTimes(1)

    bridge.pending.resolve('Mise à jour terminée')
    await flushPromises()
    expect(view().fill).toBe('100%')

    await click()
    expect(window.tessaril.App.UpdateMods).toHaveBeenCalledTimes(2)
    expect(view()).toMatchObject({ fill: '0%', percent: '0% ', status: STARTING, disabled: true })

    // The last event and the answer may come in either order; the end state is the same.
    bridge.pending.resolve('Erreur: disque plein')
    await emit({ progress: 0, status: 'Erreur: disque plein' })
    expect(view()).toMatchObject({ fill: '0%', status: 'Erreur: disque plein', disabled: false })
  })
})
