import { describe, expect, it } from 'vitest'
import {
  clampPercent,
  formatAgo,
  formatBytes,
  formatCount,
  formatDate,
  formatDuration,
  formatEventDuration,
  formatEvidence,
  formatInterval,
  formatPercent,
  formatProgress,
  formatRatio,
  fragmentLine,
  readNumber,
} from '../src/format.js'
import { asciiLower } from '../src/text.js'
import {
  dimensionLabel,
  phaseLabel,
  progressSourceLabel,
  proofScopeLabel,
  queueStatusLabel,
  roleLabel,
  routeLabel,
} from '../src/labels.js'

const NOW = 1_800_000_000
const GiB = 1024 ** 3

describe('formatters', () => {
  it.each([
    [formatProgress, 5.25, '5.3%'],
    [formatProgress, 42.4, '42%'],
    [formatProgress, 0, '0%'],
    [formatProgress, 150, '100%'],
    [formatProgress, 'abc', '0%'],
    [clampPercent, -3, 0],
    [clampPercent, '73.5', 73.5],
    [formatPercent, 250.04, '250.0%'],
    [formatPercent, -1, '0.0%'],
    [formatPercent, undefined, '0.0%'],
    [formatBytes, 1023, '1023 B'],
    [formatBytes, 1536, '1.5 KB'],
    [formatBytes, 5 * GiB, '5120.0 MB'],
    [formatBytes, 2 * 1024 * 1024, '2.0 MB'],
    [formatDuration, 59_400, '59s'],
    [formatDuration, 3_723_000, '1h 2m'],
    [formatDuration, 61_000, '1m 1s'],
    [formatDuration, -5000, '0s'],
    [formatEventDuration, 65_000, '1m 05s'],
    [formatEventDuration, 7_200_000, '120m 00s'],
    [formatEventDuration, 0, 'duree inconnue'],
    [formatEventDuration, undefined, 'duree inconnue'],
    [formatInterval, 30, '30s'],
    [formatInterval, 90, '2 min'],
    [formatInterval, 21600, '6 h'],
    [formatRatio, 0.734, '73%'],
    [formatRatio, 1.4, '100%'],
    [formatRatio, undefined, '0%'],
    [formatEvidence, 42.34, '42.3'],
    [formatEvidence, 123.5, '124'],
    [formatCount, 1234.56, '1\u202f234,6'],
    [formatCount, 'x', '0'],
    [formatDate, 0, 'date inconnue'],
  ])('%o(%o) gives %o', (rule, input, output) => {
    expect(rule(input)).toBe(output)
  })

  it.each([
    [4, 'a l instant'],
    [59, 'il y a 59s'],
    [60, 'il y a 1 min'],
    [7200, 'il y a 2 h'],
    [3 * 86400, 'il y a 3 j'],
    [-30, 'a l instant'],
  ])('formatAgo %i s back gives %s', (back, text) => {
    expect(formatAgo(NOW - back, NOW)).toBe(text)
  })

  it('formatAgo without a time says never', () => {
    expect(formatAgo(0, NOW)).toBe('jamais')
    expect(formatAgo(undefined, NOW)).toBe('jamais')
  })

  it('writes the fragment line with count and bounds only when present', () => {
    expect(fragmentLine({ fragmentIndex: '3', fragmentCount: '8', bounds: '0,0,8,8' })).toBe('Parcelle 4 / 8 · 0,0,8,8')
    expect(fragmentLine({ fragmentIndex: '0', fragmentCount: '', bounds: '' })).toBe('Parcelle 1')
    expect(fragmentLine({ fragmentIndex: '' })).toBe('')
    expect(fragmentLine({ fragmentIndex: 0, fragmentCount: 2 })).toBe('Parcelle 1 / 2')
  })

  it.each([{ fragmentIndex: 'abc', fragmentCount: '8' }, { fragmentIndex: ' ' }, { fragmentIndex: null }, {}])(
    'leaves out the fragment line of %o, which holds no number',
    (task) => {
      expect(fragmentLine(task)).toBe('')
    },
  )

  it.each([
    [3, 3],
    ['42.5', 42.5],
    [' 7 ', 7],
    ['0', 0],
    ['', null],
    ['  ', null],
    [null, null],
    [undefined, null],
    ['abc', null],
    ['Infinity', null],
    [Number.NaN, null],
  ])('reads %o as the number %o', (value, number) => {
    expect(readNumber(value)).toBe(number)
  })
})

describe('asciiLower', () => {
  it.each([
    ['ABC-xyz_09', 'abc-xyz_09'],
    ['\u00C9T\u00C9', '\u00C9t\u00C9'],
    ['\u0130\u212A\u00DF', '\u0130\u212A\u00DF'],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ])('folds %o to %o', (text, folded) => {
    expect(asciiLower(text)).toBe(folded)
  })
})

describe('label tables', () => {
  it.each([
    [roleLabel, 'verify', 'Verification'],
    [roleLabel, 'compute', 'Calcul'],
    [roleLabel, 'storage', 'Stockage'],
    [roleLabel, 'audit', 'Audit'],
    [roleLabel, '', 'Tache'],
    [roleLabel, 'relay', 'relay'],
    [queueStatusLabel, 'running', 'en cours'],
    [queueStatusLabel, 'dispatched', 'attribuee'],
    [queueStatusLabel, 'retrying', 'nouvel essai'],
    [queueStatusLabel, 'failed', 'echec'],
    [queueStatusLabel, 'queued', 'en attente'],
    [queueStatusLabel, 'whatever', 'en attente'],
    [queueStatusLabel, '', 'en attente'],
    [phaseLabel, 'publishing_result', 'Publication'],
    [phaseLabel, '', 'Execution'],
    [phaseLabel, 'warming_up', 'warming_up'],
    [progressSourceLabel, 'measured', 'mesuree'],
    [progressSourceLabel, 'estimated', 'estimee'],
    [progressSourceLabel, '', 'indisponible'],
    [dimensionLabel, 'delegation', 'Delegation'],
    [dimensionLabel, 'latency', 'latency'],
    [proofScopeLabel, 'task_delivery', 'livraison de tache'],
    [proofScopeLabel, 'other', 'test de connectivite'],
    [roleLabel, 'constructor', 'constructor'],
  ])('%o(%o) gives %o', (label, value, text) => {
    expect(label(value)).toBe(text)
  })

  it.each([
    ['direct', 'ice', 'Direct ICE prouve'],
    ['direct', 'tcp', 'Direct pair observe'],
    ['relay', 'ice', 'Relay observe'],
    ['central', '', 'Flux central observe'],
    ['failed', '', 'Connexion directe echouee'],
    ['', '', 'Chemin inconnu'],
  ])('routeLabel(%s, %s) gives %s', (route, backend, text) => {
    expect(routeLabel(route, backend)).toBe(text)
  })
})
