// Browser run of the built page: a static server on 127.0.0.1 (a free port), Debian's
// Chromium driven by playwright-core, the mock bridge installed before the page loads.
// Walks activation, the dashboard, search and details, diagnostics and withdrawal; fails
// on any page error, console error or content-security violation; writes screenshots.
//
//   node e2e/run.mjs PAGE_DIR SCREENSHOT_DIR
import { createServer } from 'node:http'
import { mkdtemp, readFile, rm, mkdir } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { installMockBridge } from './mock-bridge.js'

const [pageDir, shotDir] = process.argv.slice(2).map((p) => path.resolve(p))
if (!pageDir || !shotDir) {
  console.error('usage: node e2e/run.mjs PAGE_DIR SCREENSHOT_DIR')
  process.exit(2)
}
const here = path.dirname(fileURLToPath(import.meta.url))
const fixture = JSON.parse(await readFile(path.join(here, 'fixtures/node_activity.json'), 'utf8'))
const WAIT_MS = 10_000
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

async function run(page, problems) {
  const base = page.__base
  await page.setViewportSize({ width: 1040, height: 760 })
  await page.goto(base)

  // Activation card
  await page.getByText('Rejoindre le reseau').waitFor({ timeout: WAIT_MS })
  check((await textOf(page, '.pill')) === 'Hors ligne', 'header pill is not "Hors ligne"')
  await page.locator('summary', { hasText: 'Parametres avances' }).click()
  const inputs = page.locator('.advanced input')
  check((await inputs.nth(1).inputValue()) === 'http://127.0.0.1:46100', 'built-in orchestrator not shown')
  check((await inputs.nth(2).inputValue()) === '', 'advertised address was filled from the program')
  await page.screenshot({ path: path.join(shotDir, 'activation-1040x760.png') })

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
  await page.screenshot({ path: path.join(shotDir, 'dashboard-1040x760.png'), fullPage: true })
  for (const [name, selector] of [['stats', '.stat-cards'], ['taskbook', '.panel:has(.task-grid)'], ['directory', '.directory']]) {
    await page.locator(selector).first().screenshot({ path: path.join(shotDir, `${name}-1040.png`) })
  }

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
  await entry.screenshot({ path: path.join(shotDir, 'directory-entry-1040.png') })
  await page.locator('.search').fill('no-such-node-anywhere')
  await page.getByText('Aucun node ne correspond a cette recherche.').waitFor({ timeout: WAIT_MS })
  await page.locator('.search').fill('')

  // Diagnostics
  await page.locator('summary', { hasText: 'Diagnostics techniques' }).click()
  await page.getByRole('button', { name: 'Verifier' }).click()
  await page.getByText('46101 ouvert').waitFor({ timeout: WAIT_MS })
  check((await textOf(page, '.log-tail')).includes('<b>not markup</b>'), 'log tail not shown as text')

  // Narrow window
  await page.setViewportSize({ width: 760, height: 620 })
  await page.screenshot({ path: path.join(shotDir, 'dashboard-760x620.png'), fullPage: true })
  await page.evaluate(() => window.scrollTo(0, 0))
  await page.screenshot({ path: path.join(shotDir, 'dashboard-760x620-top.png') })
  await page.locator('.directory').screenshot({ path: path.join(shotDir, 'directory-760.png') })
  await page.locator('.diagnostics').screenshot({ path: path.join(shotDir, 'diagnostics-760.png') })

  // Withdrawal
  await page.getByRole('button', { name: 'Retirer ce PC' }).click()
  await page.getByText('Ce PC a ete retire du reseau.').waitFor({ timeout: WAIT_MS })
  await page.getByText('Rejoindre le reseau').waitFor({ timeout: WAIT_MS })
  await page.evaluate(() => window.scrollTo(0, 0))
  await page.screenshot({ path: path.join(shotDir, 'withdrawn-760x620.png') })

  const calls = await page.evaluate(() => window.__bridgeCalls)
  const allowed = new Set(['app_defaults', 'check_for_updates', 'node_status', 'node_activity', 'update_status', 'start_node', 'stop_node', 'node_diagnostics'])
  for (const c of calls) check(allowed.has(c.cmd), `page called ${c.cmd}`)
  const start = calls.find((c) => c.cmd === 'start_node')
  check(Object.keys(start.args.config).join() === 'repoRoot,orchestratorUrl,advertiseHost,nodeId,reputationScore', 'start_node config keys')
  const csp = await page.evaluate(() => window.__cspViolations)
  problems.push(...csp.map((v) => `CSP violation: ${v}`))
}

const server = await serve(pageDir)
const base = `http://127.0.0.1:${server.address().port}/`
const profile = await mkdtemp(path.join(tmpdir(), 'vantorel-page-chromium-'))
let context
let failed = false
try {
  await mkdir(shotDir, { recursive: true })
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  })
  await context.clock?.setFixedTime(new Date((fixture.generatedAt + 5) * 1000))
  await context.addInitScript(installMockBridge, { activity: fixture.nodeActivity, generatedAt: fixture.generatedAt })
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
  await run(page, problems)
  if (problems.length) throw new Error(problems.join('\n'))
  console.log(`page run: passed; screenshots in ${shotDir}`)
} catch (e) {
  failed = true
  console.error(`page run: FAILED\n${e.stack || e}`)
} finally {
  await context?.close().catch(() => {})
  await new Promise((resolve) => server.close(resolve))
  await rm(profile, { recursive: true, force: true })
}
process.exit(failed ? 1 : 0)
