// Browser run of the built page: a static server on 127.0.0.1 (a free port), Debian's
// Chromium driven by playwright-core, the mock bridge installed before the page loads,
// once in the form of each shell (WebKitGTK's handler, the Windows web view's bound
// function), each in a fresh browser profile. Walks activation, the dashboard, its type
// and layout, search and details, diagnostics and withdrawal; fails on any page error,
// console error or content-security violation; writes screenshots from the first run.
//
//   node e2e/run.mjs PAGE_DIR SCREENSHOT_DIR
import { createServer } from 'node:http'
import { mkdtemp, readFile, rm, mkdir } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { launchChromium } from './chromium.mjs'
import { installMockBridge } from './mock-bridge.js'

const [pageDir, shotDir] = process.argv.slice(2).map((p) => path.resolve(p))
if (!pageDir || !shotDir) {
  console.error('usage: node e2e/run.mjs PAGE_DIR SCREENSHOT_DIR')
  process.exit(2)
}
const here = path.dirname(fileURLToPath(import.meta.url))
const fixture = JSON.parse(await readFile(path.join(here, 'fixtures/node_activity.json'), 'utf8'))
const WAIT_MS = 10_000
// The shell whose bridge the mock takes the form of, by transport.
const SHELLS = { webkit: 'the Linux WebKitGTK shell', webview: 'the Windows web view' }
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' }

function serve(dir) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname).replace(/^\/+/, '')
    const file = path.resolve(dir, rel)
    if (!file.startsWith(dir + path.sep)) return res.writeHead(404).end()
    try {
      const body = await readFile(file)
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' }).end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

function check(condition, message) {
  if (!condition) throw new Error(message)
}

async function textOf(page, selector) {
  return (await page.locator(selector).first().innerText({ timeout: WAIT_MS })).trim()
}

async function run(page, problems, transport, shots) {
  const base = page.__base
  const shot = (target, name, options = {}) => (shots ? target.screenshot({ path: path.join(shots, name), ...options }) : null)
  await page.setViewportSize({ width: 1040, height: 760 })
  await page.goto(base)

  // Activation card
  await page.getByText('Rejoindre le reseau').waitFor({ timeout: WAIT_MS })
  check((await textOf(page, '.pill')) === 'Hors ligne', 'header pill is not "Hors ligne"')
  await page.locator('summary', { hasText: 'Parametres avances' }).click()
  const inputs = page.locator('.advanced input')
  check((await inputs.nth(1).inputValue()) === 'http://127.0.0.1:46100', 'built-in orchestrator not shown')
  check((await inputs.nth(2).inputValue()) === '', 'advertised address was filled from the program')
  await shot(page, 'activation-1040x760.png')

  // Click, then the dashboard
  await page.getByRole('button', { name: 'Activer mon PC' }).click()
  await page.getByText('Votre PC est dans le reseau').waitFor({ timeout: WAIT_MS })
  const info = await textOf(page, '.banner-info')
  check(info === 'Vantorel local service started with compute,verify roles against http://127.0.0.1:46100', `banner: ${info}`)
  await page.locator('.telemetry').waitFor({ timeout: WAIT_MS })
  const self = fixture.nodeActivity.machines.find((m) => m.selfNode)
  check((await textOf(page, '.reputation .count-badge')) === `${self.resourceReputation.length}/5`, 'reputation badge')
  check((await page.locator('.entry').count()) === fixture.nodeActivity.machines.length, 'directory entries')
  check((await textOf(page, '.stat-card:nth-child(3) .stat-value')) === String(fixture.nodeActivity.knownResults), 'results count')
  await shot(page, 'dashboard-1040x760.png', { fullPage: true })
  for (const [name, selector] of [['stats', '.stat-cards'], ['taskbook', '.panel:has(.task-grid)'], ['directory', '.directory']]) {
    await shot(page.locator(selector).first(), `${name}-1040.png`)
  }

  // Type: upper case only on the small upper-case lines, the column header and role chips;
  // monospace for the diagnostics and detail values, not for the account panel's.
  const type = await page.evaluate(() => {
    const all = (selector, key) => [...document.querySelectorAll(selector)].map((e) => getComputedStyle(e)[key])
    return {
      labels: all('.stat-label', 'textTransform'),
      chips: all('.chip:not(.role-chip)', 'textTransform'),
      roleChips: all('.role-chip', 'textTransform'),
      eyebrows: all('.eyebrow', 'textTransform'),
      columns: all('.directory-columns', 'textTransform'),
      account: all('.account dd', 'fontFamily'),
      diagnostics: all('.diagnostics-grid dd', 'fontFamily'),
      details: all('.detail-tile dd', 'fontFamily'),
      metricsWidth: document.querySelector('.directory-metrics').getBoundingClientRect().width,
    }
  })
  const only = (list, value) => list.length > 0 && list.every((v) => v === value)
  check(type.labels.length === 10 && only(type.labels, 'none'), `stat and telemetry labels: ${type.labels}`)
  check(only(type.chips, 'none'), `status chips: ${type.chips}`)
  check(only(type.roleChips, 'uppercase'), `role chips: ${type.roleChips}`)
  check(only(type.eyebrows, 'uppercase') && only(type.columns, 'uppercase'), 'small lines or column header not upper case')
  check(type.account.length === 5 && type.account.every((f) => !/mono|consolas|menlo/i.test(f)), `account values: ${type.account}`)
  check(only(type.diagnostics, type.diagnostics[0]) && /monospace/.test(type.diagnostics[0]), `diagnostics values: ${type.diagnostics[0]}`)
  check(only(type.details, type.diagnostics[0]), `detail values: ${type.details[0]}`)
  check(type.metricsWidth >= 360, `directory metric tiles ${type.metricsWidth} px wide`)

  // Search and details
  const target = fixture.nodeActivity.machines.find((m) => !m.selfNode && m.online)
  await page.locator('.search').fill(`  ${target.nodeId}  `)
  await page.waitForFunction((id) => [...document.querySelectorAll('.entry .main-line')].some((e) => e.textContent.includes(id)), target.nodeId)
  const count = await textOf(page, '.toolbar > span')
  check(/^\d+ resultat\(s\)$/.test(count), `result count: ${count}`)
  const entry = page.locator('.entry', { hasText: target.nodeId }).first()
  await entry.locator('summary', { hasText: 'Details techniques et candidats' }).click()
  const details = await entry.locator('.entry-details').innerText()
  check(details.includes('Endpoint HTTP annonce') && details.includes(target.httpBaseUrl || 'non annonce'), 'details tiles')
  // The entry's task cards: at least 250 px wide, as many per row as fit.
  const grid = await entry.locator('.task-grid').evaluate((g) => {
    const style = getComputedStyle(g)
    return {
      width: g.clientWidth,
      gap: parseFloat(style.columnGap),
      columns: style.gridTemplateColumns.split(' ').length,
      cards: [...g.children].map((c) => c.getBoundingClientRect().width),
    }
  })
  const fit = Math.max(1, Math.floor((grid.width + grid.gap) / (250 + grid.gap)))
  check(grid.columns === fit && grid.cards.every((w) => w >= 250), `entry task grid: ${JSON.stringify(grid)}`)
  // Candidates: the type in upper case, the transport as announced.
  const candidate = await entry.locator('.candidate-card strong').first().innerText()
  const announced = target.candidates[0]
  check(candidate === `${(announced.candidateType || 'host').toUpperCase()} / ${announced.transport || 'udp'}`, `candidate: ${candidate}`)
  await shot(entry, 'directory-entry-1040.png')
  await page.locator('.search').fill('no-such-node-anywhere')
  await page.getByText('Aucun node ne correspond a cette recherche.').waitFor({ timeout: WAIT_MS })
  await page.locator('.search').fill('')

  // The search box keeps a typed blank across a refresh that lands after it.
  const box = page.locator('.search')
  await box.click()
  await box.pressSequentially('peer ')
  const typedAt = await page.evaluate(() => window.__bridgeCalls.length)
  await page.waitForFunction((from) => {
    const after = window.__bridgeCalls.slice(from).map((c) => c.cmd)
    const read = after.indexOf('node_activity')
    return read >= 0 && after.indexOf('update_status', read) > read
  }, typedAt, { timeout: WAIT_MS })
  check((await box.inputValue()) === 'peer ', `search box after a refresh: ${JSON.stringify(await box.inputValue())}`)
  check((await textOf(page, '.toolbar > span')) === `${fixture.nodeActivity.machines.length} resultat(s)`, 'search text not trimmed')
  await box.pressSequentially('x')
  check((await box.inputValue()) === 'peer x', `search box: ${JSON.stringify(await box.inputValue())}`)
  await box.fill('')

  // Diagnostics: a failure shows its French sentence in the log area, then a success.
  await page.locator('summary', { hasText: 'Diagnostics techniques' }).click()
  await page.getByRole('button', { name: 'Verifier' }).click()
  await page.locator('.log-tail', { hasText: 'le runtime Vantorel est absent; reinstallez l application' }).waitFor({ timeout: WAIT_MS })
  await page.getByRole('button', { name: 'Verifier' }).click()
  await page.getByText('46101 ouvert').waitFor({ timeout: WAIT_MS })
  check((await textOf(page, '.log-tail')).includes('<b>not markup</b>'), 'log tail not shown as text')

  // Narrow window
  await page.setViewportSize({ width: 760, height: 620 })
  await shot(page, 'dashboard-760x620.png', { fullPage: true })
  await page.evaluate(() => window.scrollTo(0, 0))
  await shot(page, 'dashboard-760x620-top.png')
  await shot(page.locator('.directory'), 'directory-760.png')
  await shot(page.locator('.diagnostics'), 'diagnostics-760.png')

  // Withdrawal
  await page.getByRole('button', { name: 'Retirer ce PC' }).click()
  await page.getByText('Ce PC a ete retire du reseau.').waitFor({ timeout: WAIT_MS })
  await page.getByText('Rejoindre le reseau').waitFor({ timeout: WAIT_MS })
  await page.evaluate(() => window.scrollTo(0, 0))
  await shot(page, 'withdrawn-760x620.png')

  const calls = await page.evaluate(() => window.__bridgeCalls)
  const allowed = new Set(['app_defaults', 'check_for_updates', 'node_status', 'node_activity', 'update_status', 'start_node', 'stop_node', 'node_diagnostics'])
  for (const c of calls) check(allowed.has(c.cmd), `page called ${c.cmd}`)
  const start = calls.find((c) => c.cmd === 'start_node')
  check(Object.keys(start.args.config).join() === 'repoRoot,orchestratorUrl,advertiseHost,nodeId,reputationScore', 'start_node config keys')
  check(calls.filter((c) => c.cmd === 'node_diagnostics').length === 2, 'diagnostics calls')
  // Only this run's shell was there to carry the calls.
  const shells = await page.evaluate(() => ({ webkit: 'webkit' in window, webview: 'vantorelInvoke' in window }))
  check(shells.webkit === (transport === 'webkit') && shells.webview === (transport === 'webview'), `shells: ${JSON.stringify(shells)}`)
  const csp = await page.evaluate(() => window.__cspViolations)
  problems.push(...csp.map((v) => `CSP violation: ${v}`))
}

// One walk in a fresh profile with the mock bridge in the form of `transport`.
async function walk(transport, shots) {
  const profile = await mkdtemp(path.join(tmpdir(), 'vantorel-page-chromium-'))
  let context
  try {
    context = await launchChromium(profile)
    await context.clock?.setFixedTime(new Date((fixture.generatedAt + 5) * 1000))
    await context.addInitScript(installMockBridge, { activity: fixture.nodeActivity, generatedAt: fixture.generatedAt, transport })
    const page = await context.newPage()
    page.__base = base
    const problems = []
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`))
    page.on('console', (m) => {
      // The browser asks for /favicon.ico on its own; the page has none.
      if (m.location().url.endsWith('/favicon.ico')) return
      if (m.type() === 'error' || /Content Security Policy/i.test(m.text())) problems.push(`console ${m.type()}: ${m.text()}`)
    })
    page.on('response', (r) => {
      if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) problems.push(`HTTP ${r.status()} for ${r.url()}`)
    })
    await run(page, problems, transport, shots)
    if (problems.length) throw new Error(problems.join('\n'))
    console.log(`page run in Chromium, bridge as in ${SHELLS[transport]}: passed`)
  } finally {
    await context?.close().catch(() => {})
    await rm(profile, { recursive: true, force: true })
  }
}

const server = await serve(pageDir)
const base = `http://127.0.0.1:${server.address().port}/`
let failed = false
try {
  await mkdir(shotDir, { recursive: true })
  await walk('webkit', shotDir)
  await walk('webview', null)
  console.log(`page runs in Chromium: passed; screenshots in ${shotDir}`)
} catch (e) {
  failed = true
  console.error(`page run: FAILED\n${e.stack || e}`)
} finally {
  await new Promise((resolve) => server.close(resolve))
}
process.exit(failed ? 1 : 0)
