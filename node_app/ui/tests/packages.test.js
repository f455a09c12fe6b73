// The locked packages install cleanly on this machine: each one's Node engine range admits
// the running Node (so `npm ci` warns of no engine), and each carries its integrity hash.
import { describe, expect, it } from 'vitest'
import { readFileSync } from 'node:fs'
import path from 'node:path'
import semver from 'semver'

const lock = JSON.parse(readFileSync(path.resolve(__dirname, '../package-lock.json'), 'utf8'))
const packages = Object.entries(lock.packages).filter(([where]) => where !== '')

describe('package lock', () => {
  it('holds packages', () => {
    expect(packages.length).toBeGreaterThan(50)
  })

  it('admits the running Node in every engine range', () => {
    const refused = packages
      .filter(([, p]) => p.engines?.node && !semver.satisfies(process.versions.node, p.engines.node))
      .map(([where, p]) => `${where}@${p.version} wants node ${p.engines.node}`)
    expect(refused).toEqual([])
  })

  it('gives every package its integrity hash', () => {
    const bare = packages.filter(([, p]) => !p.link && !/^sha512-/.test(p.integrity ?? '')).map(([where]) => where)
    expect(bare).toEqual([])
  })
})
