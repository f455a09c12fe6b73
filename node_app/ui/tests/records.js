// Command answers shaped as the program writes them (keys and value types of its JSON
// writers), for the page tests.
export const NOW = 1_800_000_000

export function appDefaults(over = {}) {
  return {
    repoRoot: '/home/ada/.config/vantorel-node/runtime',
    advertiseHost: '192.168.1.20',
    orchestratorUrl: 'https://mesh.vantorel.net/orchestrator',
    nodeId: 'node-4f2a9c1e',
    ...over,
  }
}

export function updateStatus(over = {}) {
  return {
    currentVersion: '0.2.17',
    currentChannel: 'prod',
    currentBuild: '0000000000000000000000000000000000000000',
    latestVersion: '0.2.17',
    latestBuild: '0000000000000000000000000000000000000000',
    latestContentId: '',
    state: 'current',
    updateAvailable: false,
    automatic: true,
    lastCheckedUtc: '2027-01-15T08:00:00Z',
    error: '',
    checkIntervalSeconds: 21600,
    ...over,
  }
}

export function telemetry(over = {}) {
  return {
    sampledUnix: NOW - 3,
    sampleIntervalMs: 2000,
    nodeUptimeSeconds: 5423.5,
    processCpuPercent: 12.5,
    processCpuPercentOneCore: 100.2,
    processCpuSeconds: 321.4,
    processRssBytes: 183500800,
    processPeakRssBytes: 201326592,
    systemCpuPercent: 37.25,
    systemMemoryTotalBytes: 17179869184,
    systemMemoryAvailableBytes: 8589934592,
    systemMemoryUsedBytes: 8589934592,
    systemMemoryPercent: 50,
    logicalCpuCount: 8,
    pythonThreadCount: 14,
    loadAverage: [1.5, 1.2, null],
    storageTotalBytes: 512110190592,
    storageFreeBytes: 201863462912,
    storageUsedPercent: 60.6,
    ...over,
  }
}

// The members active and queued tasks share.
const taskWork = {
  itemId: 'render-7781',
  role: 'compute',
  activity: 'fragment',
  workload: 'raytrace',
  fragmentIndex: '3',
  fragmentCount: '8',
  sourceTaskId: '',
  sourceNodeId: '',
}

export function activeTask(over = {}) {
  return {
    ...taskWork,
    bounds: '0,192,320,256',
    phase: 'rendering',
    progressPercent: 42.4,
    progressSource: 'measured',
    elapsedMs: 61000,
    etaSeconds: 83,
    completedUnits: 1234.56,
    totalUnits: 20480,
    unit: 'px',
    throughputUnitsPerSecond: 20.2,
    workerThreads: 6,
    pixelsCompleted: 8683,
    pixelsTotal: 20480,
    inputBytes: 4096,
    attempt: 1,
    maxRetries: 2,
    priority: 5,
    queuedUtc: '2027-01-15T07:59:00Z',
    resourceUsage: telemetry(),
    ...over,
  }
}

export function queuedTask(over = {}) {
  return {
    ...taskWork,
    kind: 'render_fragment',
    status: 'queued',
    priority: 5,
    assignedPeerId: '',
    originNodeId: 'node-b81c',
    bounds: '0,192,320,256',
    queuedUtc: '2027-01-15T07:59:00Z',
    ...over,
  }
}

export function reputation(dimension, mean = 0.734) {
  return { dimension, mean, lowerBound: 0.61, evidence: 42.3, shortTermMean: 0.8, longTermMean: 0.7 }
}

export function attestation(over = {}) {
  return {
    claimHash: '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08',
    signature: 'c2lnbmF0dXJl',
    route: 'direct',
    transportBackend: 'ice',
    proofScope: 'payload_transfer',
    remotePeerId: 'node-b81c',
    sessionId: 'sess-01',
    taskId: 'render-7781',
    contentId: 'cid-1',
    sizeBytes: 65536,
    endpoint: '203.0.113.7:46101',
    relayPeerId: '',
    peerProofVerified: true,
    success: true,
    failureReason: '',
    timestampUnix: NOW - 40,
    ...over,
  }
}

export function candidate(over = {}) {
  return { candidateType: 'srflx', transport: 'udp', ip: '203.0.113.7', port: 46101, internetRoutable: true, source: 'stun', ...over }
}

export function machine(over = {}) {
  return {
    nodeId: 'node-4f2a9c1e',
    identityId: 'ed25519:3q2+7wAAAAAAAAAAAAAAAAAAAAAA',
    online: true,
    selfNode: false,
    schedulerActive: true,
    status: 'idle',
    roles: ['compute', 'verify'],
    appVersion: '0.2.17',
    releaseChannel: 'prod',
    releaseBuild: '0000000000000000000000000000000000000000',
    httpBaseUrl: 'http://192.168.1.20:46101',
    meshPostUrl: 'http://192.168.1.20:46101/mesh',
    relayCapable: false,
    features: ['ice', 'relay-client'],
    candidates: [candidate()],
    transportAttestations: [attestation()],
    platform: 'windows-x86_64',
    cpuCount: 8,
    telemetry: telemetry(),
    resourceReputation: [],
    activeTasks: [],
    taskQueue: [],
    lastSeenUnix: NOW - 12,
    lastSeenUtc: '2027-01-15T07:59:48Z',
    lastClaimPollUtc: '2027-01-15T07:59:50Z',
    lastClaimError: '',
    lastResponseOk: null,
    lastResponseItemId: '',
    lastResponseUtc: '',
    ...over,
  }
}

export function historyEntry(over = {}) {
  return {
    name: 'result.render-7780',
    modifiedAt: NOW - 300,
    sizeBytes: 65000,
    kind: 'task',
    itemId: 'render-7780',
    role: 'compute',
    activity: 'fragment',
    fragmentIndex: '',
    ok: true,
    peerId: '',
    ...over,
  }
}

export function activity(over = {}) {
  return {
    knownResults: 0,
    knownTasks: 0,
    lastResult: 'Aucun resultat local pour le moment',
    storageBytes: 0,
    history: [],
    machines: [],
    ...over,
  }
}

export function diagnostics(over = {}) {
  return {
    repoRoot: '/home/ada/.config/vantorel-node/runtime',
    vantorelCli: '/home/ada/.config/vantorel-node/runtime/Network/vantorel',
    logDir: '/home/ada/.config/vantorel-node/runtime/.vantorel/node-app',
    nodePid: 4242,
    supervisorPid: 4240,
    nodeRunning: true,
    supervisorRunning: true,
    portReady: true,
    orchestrator: { name: 'Orchestrateur', ok: true, detail: 'https://mesh.vantorel.net/orchestrator repond' },
    openssl: { name: 'Identite reseau', ok: true, detail: 'identite HMAC' },
    python: { name: 'Python', ok: true, detail: 'Python 3.11.4' },
    logTail: '[node] claim poll ok\n[node] heartbeat sent',
    ...over,
  }
}
