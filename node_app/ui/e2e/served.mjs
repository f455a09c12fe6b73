// Browser run of the page as the program itself serves it over loopback HTTP (the way a
// web view without a custom scheme loads it): the program's page server (the serve_page
// test helper) started twice on one data directory, Debian's Chromium with one profile
// and the mock bridge. Checks that the page and its assets load under the secret path
// prefix with no content-security violation, that the server sends the page's policy
// (with frame-ancestors 'none', which only a header carries), that every call through
// the bound function carries the secret of the page's address,
// that the page's settings survive a restart of the server (same port, so same origin,
// new secret), and that the first run's secret opens nothing in the second.
//
//   node e2e/served.mjs SERVE_PAGE_PROGRAM SCREENSHOT_DIR
import { spawn } from 'node:child_process'
import { mkdtemp, readFile, rm, mkdir } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { launchChromium } from './chromium.mjs'
import { installMockBridge } from './mock-bridge.js'

const [program, shotDir] = process.argv.slice(2).map((p) => path.resolve(p))
if (!program || !shotDir) {
  console.error('usage: node e2e/served.mjs SERVE_PAGE_PROGRAM SCREENSHOT_DIR')
  process.exit(2)
}
const here = path.dirname(fileURLToPath(import.meta.url))
const fixture = JSON.parse(await readFile(path.join(here, 'fixtures/node_activity.json'), 'utf8'))
const WAIT_MS = 10_000

function check(condition, message) {
  if (!condition) throw new Error(message)
}

// Starts the server on the data directory; resolves with its start URL and a stop.
function startServer(dataDir) {
  const child = spawn(program, [dataDir], { stdio: ['pipe', 'pipe', 'inherit'] })
  const exited = new Promise((resolve) => child.once('exit', resolve))
  const stop = async () => {
    child.stdin.end()
    const timer = setTimeout(() => child.kill('SIGKILL'), WAIT_MS)
    await exited
    clearTimeout(timer)
  }
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL')
      reject(new Error('serve_page gave no start URL'))
    }, WAIT_MS)
    createInterface({ input: child.stdout }).once('line', (url) => {
      clearTimeout(timer)
      resolve({ url, stop })
    })
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`serve_page ended with ${code}`))
    })
  })
}

// Loads the page and waits until it shows its first card; collects every problem.
async function openPage(context, url, problems) {
  const page = await context.newPage()
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`))
  page.on('console', (m) => {
    if (m.location().url.endsWith('/favicon.ico')) return
    if (m.type() === 'error' || /Content Security Policy/i.test(m.text())) problems.push(`console ${m.type()}: ${m.text()}`)
  })
  const responses = []
  page.on('response', (r) => {
    if (r.url().endsWith('/favicon.ico')) return
    responses.push(r)
    if (r.status() !== 200) problems.push(`HTTP ${r.status()} for ${r.url()}`)
  })
  await page.setViewportSize({ width: 1040, height: 760 })
  const main = await page.goto(url)
  await page.getByText('Rejoindre le reseau').waitFor({ timeout: WAIT_MS })
  return { page, main, responses }
}

const dataDir = await mkdtemp(path.join(tmpdir(), 'vantorel-served-data-'))
const profile = await mkdtemp(path.join(tmpdir(), 'vantorel-served-chromium-'))
let context
let server
let failed = false
try {
  await mkdir(shotDir, { recursive: true })
  context = await launchChromium(profile)
  // In the form of the Windows web view's bound function, the shell that loads the page
  // from this server.
  await context.addInitScript(installMockBridge, {
    activity: fixture.nodeActivity,
    generatedAt: fixture.generatedAt,
    transport: 'webview',
  })
  const problems = []

  // First run: the page, its script and its stylesheet, all under the secret prefix.
  server = await startServer(dataDir)
  const first = new URL(server.url)
  const prefix = first.pathname.replace(/index\.html$/, '')
  check(/^\/[0-9a-f]{32}\/$/.test(prefix), `start URL ${server.url}`)
  const one = await openPage(context, server.url, problems)
  const policy = one.main.headers()['content-security-policy']
  check(policy && policy.startsWith("default-src 'none'") && policy.endsWith("; frame-ancestors 'none'"), `policy header: ${policy}`)
  const loaded = one.responses.map((r) => new URL(r.url()))
  check(loaded.some((u) => u.pathname.endsWith('.js')) && loaded.some((u) => u.pathname.endsWith('.css')), 'script or stylesheet not loaded')
  for (const u of loaded) check(u.origin === first.origin && u.pathname.startsWith(prefix), `loaded outside the prefix: ${u}`)

  // The page stores its settings when it activates.
  await one.page.getByRole('button', { name: 'Activer mon PC' }).click()
  await one.page.getByText('Votre PC est dans le reseau').waitFor({ timeout: WAIT_MS })
  const secret = prefix.slice(1, -1)
  const calls = await one.page.evaluate(() => window.__bridgeCalls)
  check(calls.length > 0 && calls.every((c) => c.secret === secret), `calls without the secret: ${JSON.stringify(calls.find((c) => c.secret !== secret))}`)
  const stored = await one.page.evaluate(() => JSON.stringify(Object.entries(window.localStorage).sort()))
  check(stored !== '[]', 'the page stored nothing')
  problems.push(...(await one.page.evaluate(() => window.__cspViolations)).map((v) => `CSP violation: ${v}`))
  await one.page.screenshot({ path: path.join(shotDir, 'served-dashboard-1040x760.png') })
  await one.page.close()
  await server.stop()
  server = undefined

  // Second run: same port, new secret; the stored settings are found again.
  server = await startServer(dataDir)
  const second = new URL(server.url)
  check(second.origin === first.origin, `the port changed: ${first.origin} then ${second.origin}`)
  check(second.pathname !== first.pathname, 'the secret did not change')
  const old = await fetch(first.href)
  check(old.status === 404, `the first run's secret answered ${old.status}`)
  const two = await openPage(context, server.url, problems)
  const again = await two.page.evaluate(() => JSON.stringify(Object.entries(window.localStorage).sort()))
  check(again === stored, `stored settings lost across the restart: ${stored} then ${again}`)
  problems.push(...(await two.page.evaluate(() => window.__cspViolations)).map((v) => `CSP violation: ${v}`))
  await two.page.close()

  if (problems.length) throw new Error(problems.join('\n'))
  console.log(`served page run in Chromium: passed; screenshot in ${shotDir}`)
} catch (e) {
  failed = true
  console.error(`served page run: FAILED\n${e.stack || e}`)
} finally {
  await context?.close().catch(() => {})
  await server?.stop().catch(() => {})
  await rm(profile, { recursive: true, force: true })
  await rm(dataDir, { recursive: true, force: true })
}
process.exit(failed ? 1 : 0)
