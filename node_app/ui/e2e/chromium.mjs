// Debian's Chromium for the page's browser runs, in a folder of the run's own: the
// profile (user data), and the configuration, cache and data homes and HOME that the
// browser would otherwise take from the user (its crash reports, font cache and
// certificate store), with the crash dumps in that folder as well. The caller removes
// the folder.
import { mkdir } from 'node:fs/promises'
import path from 'node:path'
import { chromium } from 'playwright-core'

export async function launchChromium(folder) {
  const dirs = Object.fromEntries(
    ['profile', 'home', 'config', 'cache', 'data', 'crash'].map((name) => [name, path.join(folder, name)]),
  )
  await Promise.all(Object.values(dirs).map((dir) => mkdir(dir, { recursive: true })))
  return chromium.launchPersistentContext(dirs.profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    env: {
      ...process.env,
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_CACHE_HOME: dirs.cache,
      XDG_DATA_HOME: dirs.data,
    },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-breakpad', `--crash-dumps-dir=${dirs.crash}`,
    ],
  })
}
