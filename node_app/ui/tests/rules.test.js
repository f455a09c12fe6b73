import { describe, expect, it } from 'vitest'
import { statusCard } from '../src/status.js'
import { activeTaskFor, taskBook } from '../src/taskbook.js'
import {
  candidateSummary,
  directoryResults,
  isOutdated,
  p2pBadge,
  proofSummary,
  responseLabel,
  schedulerLabel,
  shortHash,
  shortIdentity,
} from '../src/directory.js'
import { friendlyError } from '../src/errors.js'
import { historyEvent, lastResultText } from '../src/history.js'
import { uniqueKeys } from '../src/keys.js'
import { newNodeId, parseReputationScore, randomUuid } from '../src/settings.js'
import { activeTask, activity, attestation, candidate, historyEntry, machine, NOW, queuedTask, updateStatus } from './records.js'

const running = { running: true, roles: 'compute,verify' }

describe('statusCard', () => {
  const withHistory = (...history) => statusCard(running, activity({ history }), NOW)

  it('is offline while the node does not run, whatever the activity', () => {
    const self = machine({ selfNode: true, activeTasks: [activeTask()] })
    expect(statusCard({ running: false }, activity({ machines: [self] }), NOW).key).toBe('offline')
  })

  it.each([
    [{ role: 'verify', activity: 'fragment' }, 'verify', 'Verification'],
    [{ role: 'compute', activity: 'verify' }, 'verify', 'Verification'],
    [{ role: 'compute', activity: 'verification' }, 'compute', 'Calcul'],
    [{ role: 'compute', activity: 'fragment' }, 'compute', 'Calcul'],
  ])('an own active task %o gives %s', (task, key, label) => {
    const self = machine({ selfNode: true, activeTasks: [activeTask(task)] })
    const card = statusCard(running, activity({ machines: [machine(), self] }), NOW)
    expect(card).toMatchObject({ key, label })
  })

  it('details a fragment without count or bounds as item · parcelle n/?', () => {
    const t = activeTask({ itemId: 'job-9', fragmentIndex: '3', fragmentCount: '', bounds: '', workload: '', activity: 'fragment' })
    const card = statusCard(running, activity({ machines: [machine({ selfNode: true, activeTasks: [t] })] }), NOW)
    expect(card.detail).toBe('job-9 · parcelle 4/?')
    expect(card.description).toBe('Calcul · fragment')
  })

  // The index is read by the number rule every panel uses; without a number the fragment
  // part is left out, and the rest of the detail stays.
  it.each([
    ['3', '', '', 'job-9 · parcelle 4/?'],
    [3, '8', '', 'job-9 · parcelle 4/8'],
    ['0', '0', '', 'job-9 · parcelle 1/?'],
    [' 2 ', '4', '0,0,8,8', 'job-9 · parcelle 3/4 · 0,0,8,8'],
    ['abc', '8', '', 'job-9'],
    ['abc', '', '0,0,8,8', 'job-9 · 0,0,8,8'],
    ['  ', '8', '', 'job-9'],
    [null, '8', '', 'job-9'],
    ['Infinity', '8', '', 'job-9'],
  ])('details fragment index %o of %o (bounds %o) as %o', (fragmentIndex, fragmentCount, bounds, detail) => {
    const t = activeTask({ itemId: 'job-9', fragmentIndex, fragmentCount, bounds })
    const card = statusCard(running, activity({ machines: [machine({ selfNode: true, activeTasks: [t] })] }), NOW)
    expect(card.detail).toBe(detail)
  })

  it('takes only tasks of the own machine', () => {
    const other = machine({ nodeId: 'peer', activeTasks: [activeTask()] })
    expect(statusCard(running, activity({ machines: [other] }), NOW).key).toBe('waiting')
  })

  it.each([
    ['RESULT.job-1', 100, 'submitted'],
    ['RESULT.job-1', 121, 'waiting'],
    ['result.job-1', 120, 'submitted'],
    ['verify.job-2.json', 60, 'verify'],
    ['vote.job-2', 60, 'verify'],
    ['task.received.job-3', 60, 'compute'],
    ['jobs.queue.ndjson', 60, 'compute'],
    ['heartbeat', 60, 'waiting'],
  ])('a history entry %s from %i s ago gives %s', (name, age, key) => {
    expect(withHistory(historyEntry({ name, modifiedAt: NOW - age })).key).toBe(key)
  })

  // Names are folded to lower case for A-Z only: a Kelvin sign is no k, whatever the
  // web view's Unicode tables say.
  it.each([
    ['RESULT.render-1', 'submitted'],
    ['Job.VOTE', 'verify'],
    ['QUEUE.render-1', 'compute'],
    ['tas\u212A.render-1', 'waiting'],
    ['R\u00C9SULT.render-1', 'waiting'],
  ])('a recent history name %o gives %s', (name, key) => {
    expect(withHistory(historyEntry({ name, modifiedAt: NOW - 10 })).key).toBe(key)
  })

  it('does not take a failed return for a delivered result', () => {
    expect(withHistory(historyEntry({ name: 'result.return_failed.job-1', modifiedAt: NOW - 10 })).key).toBe('waiting')
    expect(withHistory(historyEntry({ name: 'result.return_failed.task-7', modifiedAt: NOW - 10 })).key).toBe('compute')
    const both = withHistory(
      historyEntry({ name: 'result.return_failed.job-1', modifiedAt: NOW - 10 }),
      historyEntry({ name: 'result.sent.job-0', modifiedAt: NOW - 20 }),
    )
    expect(both.label).toBe('Resultat envoye')
  })
})

describe('taskBook', () => {
  it('keeps the announcer with an assigned peer over the first one seen', () => {
    const machines = [
      machine({ nodeId: 'a', taskQueue: [queuedTask({ itemId: 'x', assignedPeerId: '' })] }),
      machine({ nodeId: 'b', taskQueue: [queuedTask({ itemId: 'x', assignedPeerId: 'c' })] }),
      machine({ nodeId: 'c', taskQueue: [queuedTask({ itemId: 'x', assignedPeerId: '' })] }),
    ]
    const book = taskBook(machines)
    expect(book).toHaveLength(1)
    expect(book[0]).toMatchObject({ ownerNodeId: 'b', assignedPeerId: 'c' })
  })

  it('lets a later running entry replace the kept one', () => {
    const machines = [
      machine({ nodeId: 'a', taskQueue: [queuedTask({ itemId: 'x', status: 'running', assignedPeerId: 'p' })] }),
      machine({ nodeId: 'b', taskQueue: [queuedTask({ itemId: 'x', status: 'running', assignedPeerId: 'q' })] }),
    ]
    expect(taskBook(machines)[0].ownerNodeId).toBe('b')
  })

  it('sorts running, then dispatched, then the rest; then fragment number; then item id', () => {
    const queue = [
      queuedTask({ itemId: 'q-b', status: 'queued', fragmentIndex: '' }),
      queuedTask({ itemId: 'd-1', status: 'dispatched', fragmentIndex: '0' }),
      queuedTask({ itemId: 'r-9', status: 'running', fragmentIndex: '9' }),
      queuedTask({ itemId: 'q-a', status: 'failed', fragmentIndex: '' }),
      queuedTask({ itemId: 'q-c', status: 'queued', fragmentIndex: '10' }),
      queuedTask({ itemId: 'q-d', status: 'queued', fragmentIndex: '2' }),
    ]
    expect(taskBook([machine({ taskQueue: queue })]).map((e) => e.itemId)).toEqual(['r-9', 'd-1', 'q-a', 'q-b', 'q-d', 'q-c'])
  })

  it('finds the running task on the assigned peer first, else on any machine', () => {
    const onPeer = activeTask({ itemId: 'x', progressPercent: 70 })
    const elsewhere = activeTask({ itemId: 'x', progressPercent: 10 })
    const machines = [machine({ nodeId: 'z', activeTasks: [elsewhere] }), machine({ nodeId: 'p', activeTasks: [onPeer] })]
    expect(activeTaskFor({ itemId: 'x', assignedPeerId: 'p' }, machines)).toBe(onPeer)
    expect(activeTaskFor({ itemId: 'x', assignedPeerId: 'gone' }, machines)).toBe(elsewhere)
    expect(activeTaskFor({ itemId: 'y', assignedPeerId: '' }, machines)).toBeNull()
  })
})

describe('network directory rules', () => {
  const build = (c) => c.repeat(40)
  const update = updateStatus({ currentChannel: 'prod', latestVersion: '0.2.18', latestBuild: build('a') })

  it.each([
    [{ appVersion: '' }, update, true],
    [{ appVersion: '0.2.17', releaseChannel: 'beta' }, update, false],
    [{ appVersion: '0.2.17' }, updateStatus({ latestVersion: '' }), false],
    [{ appVersion: '0.2.17' }, update, true],
    [{ appVersion: '0.2.18', releaseBuild: build('a') }, update, false],
    [{ appVersion: '0.2.18', releaseBuild: build('b') }, update, true],
    [{ appVersion: '0.2.18', releaseBuild: 'b'.repeat(39) }, update, false],
  ])('isOutdated(%o) is %s', (over, u, outdated) => {
    expect(isOutdated(machine(over), u)).toBe(outdated)
  })

  it('shortens identities beyond 22 characters and hashes beyond 24', () => {
    expect(shortIdentity('a'.repeat(12) + 'b'.repeat(10))).toBe('a'.repeat(12) + 'b'.repeat(10))
    expect(shortIdentity('0123456789abcdefghijklm')).toBe('0123456789...fghijklm')
    expect(shortIdentity('')).toBe('identite non annoncee')
    expect(shortHash('x'.repeat(24))).toBe('x'.repeat(24))
    expect(shortHash('0123456789abXXXXXXXXXXXXXstuvwxyz')).toBe('0123456789ab...stuvwxyz')
    expect(shortHash('')).toBe('hash indisponible')
  })

  it('summarises candidates and proofs', () => {
    const m = machine({ candidates: [candidate(), candidate({ candidateType: '' }), candidate()], transportAttestations: [] })
    expect(candidateSummary(m)).toBe('3 candidat(s) · srflx, host')
    expect(proofSummary(m)).toBe('3 candidat(s) · srflx, host · aucune preuve de chemin')
    expect(proofSummary(machine())).toBe('transfert de contenu · preuve distante signee')
    expect(candidateSummary(machine({ candidates: [] }))).toBe('aucun candidat annonce')
  })

  it.each([
    [{ online: false }, 'Hors ligne', 'offline'],
    [{}, 'Direct ICE prouve', 'ok'],
    [{ transportAttestations: [attestation({ success: false })] }, 'Direct ICE prouve', 'warning'],
    [{ transportAttestations: [attestation({ route: 'relay' })] }, 'Relay observe', 'relay'],
    [{ transportAttestations: [attestation({ route: 'central' })] }, 'Flux central observe', 'central'],
    [{ transportAttestations: [] }, 'ICE non atteste', 'warning'],
    [{ transportAttestations: [], candidates: [] }, 'Aucune preuve P2P', 'warning'],
  ])('p2pBadge(%o) is %s', (over, text, tone) => {
    expect(p2pBadge(machine(over))).toEqual({ text, tone })
  })

  it('labels the scheduler and the last response', () => {
    expect(schedulerLabel(machine({ online: false, activeTasks: [activeTask()] }))).toBe('Inactive')
    expect(schedulerLabel(machine({ activeTasks: [activeTask({ activity: 'verification' })] }))).toBe('Verification en cours')
    expect(schedulerLabel(machine({ activeTasks: [activeTask({ activity: 'fragment' })] }))).toBe('Fragment en cours')
    expect(schedulerLabel(machine({ activeTasks: [activeTask({ activity: 'render' })] }))).toBe('Tache en cours')
    expect(schedulerLabel(machine({ schedulerActive: false }))).toBe('En attente du scheduler')
    expect(responseLabel(machine({ lastResponseOk: false }))).toBe('Reponse en erreur')
    expect(responseLabel(machine({ lastResponseOk: true }))).toBe('Reponse OK')
    expect(responseLabel({})).toBe('Pas encore de retour')
  })

  it('searches across neighbouring values, and nothing else', () => {
    const a = machine({ nodeId: 'alpha', roles: ['compute', 'verify'], features: ['ice', 'relay'] })
    const b = machine({ nodeId: 'beta', roles: ['verify'], features: ['ice'], port: 'relay' })
    expect(directoryResults([a, b], 'verify ice').map((m) => m.nodeId)).toEqual(['alpha', 'beta'])
    expect(directoryResults([a, b], 'VERIFY ICE RELAY').map((m) => m.nodeId)).toEqual(['alpha'])
    expect(directoryResults([a, b], 'compute ice')).toEqual([])
    expect(directoryResults([a, b], '')).toHaveLength(2)
    const queued = machine({ nodeId: 'gamma', taskQueue: [queuedTask({ assignedPeerId: 'peer-zz' })] })
    expect(directoryResults([a, queued], 'peer-zz').map((m) => m.nodeId)).toEqual(['gamma'])
    expect(directoryResults([a], '/mesh')).toEqual([]) // meshPostUrl is not searched
  })

  // Lower case for A-Z only, on both sides: other letters match only as they stand.
  it.each([
    ['node-\u212A9', 'node-k9', false],
    ['node-\u212A9', 'NODE-\u212A9', true],
    ['\u00C9lan-7', '\u00E9lan', false],
    ['\u00C9lan-7', '\u00C9LAN', true],
    ['\u0130stanbul-1', 'i', false],
    ['Peer-ONE', 'peer-one', true],
  ])('a machine %o is found by %o: %s', (nodeId, search, found) => {
    const m = machine({ nodeId, identityId: '', roles: [], features: [], candidates: [], transportAttestations: [], platform: '', httpBaseUrl: '', appVersion: '', releaseChannel: '', releaseBuild: '' })
    expect(directoryResults([m], search)).toHaveLength(found ? 1 : 0)
  })
})

describe('friendlyError', () => {
  it.each([
    ['managed_runtime_not_found', 'le runtime Vantorel est absent; reinstallez l application'],
    ['orchestrator_url_missing', 'l adresse de l orchestrateur est vide'],
    ['orchestrator_url_invalid_scheme', 'l adresse doit commencer par http:// ou https://'],
    ['orchestrator_url_invalid_host', 'l adresse de l orchestrateur est invalide'],
    [new Error('orchestrator_url_missing'), 'l adresse de l orchestrateur est vide'],
    ['orchestrator_url_missing: detail', 'orchestrator_url_missing: detail'],
    [' orchestrator_url_missing', ' orchestrator_url_missing'],
    ['toString', 'toString'],
  ])('maps %o to %o', (failure, text) => {
    expect(friendlyError(failure)).toBe(text)
  })
})

describe('history', () => {
  it('shows a file entry size in bytes and an event entry duration', () => {
    const file = historyEntry({ name: 'result.render-1.png', kind: 'file', sizeBytes: 2 * 1024 * 1024, itemId: '' })
    expect(historyEvent(file).description).toBe('Votre PC a termine un travail (2.0 MB).')
    const event = historyEntry({ name: 'result.sent.render-1', kind: 'result_return', sizeBytes: 65000 })
    expect(historyEvent(event).description).toBe('Le resultat a ete transmis au reseau (1m 05s).')
  })

  it.each([
    [{ kind: 'fragment_fetched', fragmentIndex: '2', peerId: 'p1' }, 'Fragment recupere fragment #2', 'Les donnees de calcul ont bien ete recues via p1.'],
    [{ kind: 'verification_input_fetched', fragmentIndex: '' }, 'Verification recue', 'Le resultat a controler a bien ete recupere.'],
    [{ kind: 'task_started', role: 'verify', itemId: '' }, 'Verification demarree', 'La machine traite une tache du reseau.'],
    [{ kind: 'task_started', role: 'compute', itemId: 'j1' }, 'Calcul demarre', 'La machine traite j1.'],
    [{ name: 'failed.j1' }, 'Travail en erreur', 'Votre PC a rencontre une erreur sur un travail du reseau.'],
    [{ name: 'vote.j1', kind: 'file' }, 'Verification effectuee', 'Votre PC a controle un resultat du reseau.'],
    [{ name: 'task.received.j1', kind: 'pull_claim' }, 'Tache recue', 'Le reseau a transmis un travail a cette machine.'],
    [{ name: 'notes.txt', kind: 'file' }, 'Activite reseau', 'Un fichier local lie au node a ete mis a jour.'],
    [{ name: 'FAILED.j1', kind: 'file' }, 'Travail en erreur', 'Votre PC a rencontre une erreur sur un travail du reseau.'],
    [{ name: 'Tas\u212A.j1', kind: 'file' }, 'Activite reseau', 'Un fichier local lie au node a ete mis a jour.'],
  ])('entry %o reads %s', (over, title, description) => {
    expect(historyEvent(historyEntry(over))).toEqual({ title, description })
  })

  it.each([
    ['', 'Aucun'],
    ['Aucun resultat local', 'Aucun'],
    ['Aucun resultat local pour le moment', 'Aucun'],
    ['result.render-7780', 'result.render-7780'],
    ['result.sent.render-000000000001', 'result.sent.render-00...'],
  ])('last result %o shows %o', (text, shown) => {
    expect(lastResultText(text)).toBe(shown)
  })
})

describe('stored reputation score', () => {
  it.each([
    ['', 100],
    [null, 100],
    ['abc', 100],
    ['70000', 100],
    ['-1', 100],
    ['12.5', 100],
    [' 42', 100],
    ['1e3', 100],
    ['42', 42],
    ['+42', 42],
    ['0', 0],
    ['65535', 65535],
    ['65536', 100],
    ['00000000000000000000007', 7],
  ])('%o loads as %i', (text, score) => {
    expect(parseReputationScore(text)).toBe(score)
  })
})

describe('uniqueKeys', () => {
  it('keeps the first key and numbers the repeats', () => {
    expect(uniqueKeys(['a', 'b', 'a', '', 'a', ''], (x) => x)).toEqual(['a', 'b', 'a#1', '', 'a#2', '#1'])
  })
  it('never hands out a key that a later or earlier item holds', () => {
    const keys = uniqueKeys(['a#1', 'a', 'a', 'a'], (x) => x)
    expect(new Set(keys).size).toBe(4)
    expect(keys.slice(0, 2)).toEqual(['a#1', 'a'])
  })
})

describe('new node id', () => {
  it('is vantorel- and 8 lower-case hex digits', () => {
    expect(newNodeId()).toMatch(/^vantorel-[0-9a-f]{8}$/)
  })
  it('makes a version 4 UUID without randomUUID', () => {
    const getRandomValues = (a) => a.fill(0xff)
    expect(randomUuid({ getRandomValues })).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff')
    const ids = new Set(Array.from({ length: 50 }, () => randomUuid({ getRandomValues: (a) => crypto.getRandomValues(a) })))
    expect(ids.size).toBe(50)
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  })
})
