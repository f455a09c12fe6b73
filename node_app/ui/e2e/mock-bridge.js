// Installed in the page before it loads, answering like the program, in the form of one
// shell: `transport` "webkit" gives WebKitGTK's script-message handler `vantorel` (a
// failure rejects with an Error holding the text), "webview" the Windows web view's bound
// function `vantorelInvoke` (a failure rejects with the text itself). The node starts
// stopped; start_node starts it and stop_node stops it. The first node_diagnostics fails
// with managed_runtime_not_found. Every call is recorded in window.__bridgeCalls.
export function installMockBridge({ activity, generatedAt, transport }) {
  const calls = []
  window.__bridgeCalls = calls
  window.__bridgeTransport = transport
  window.__cspViolations = []
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`)
  })
  let running = false
  const root = '/home/ada/.config/vantorel-node/runtime'
  // This machine runs the newest build; peers on other builds are to be updated.
  const ownBuild = activity.machines.find((m) => m.selfNode)?.releaseBuild || '0'.repeat(40)
  const update = {
    currentVersion: '0.2.17',
    currentChannel: 'prod',
    currentBuild: ownBuild,
    latestVersion: '0.2.17',
    latestBuild: ownBuild,
    latestContentId: '',
    state: 'current',
    updateAvailable: false,
    automatic: true,
    lastCheckedUtc: new Date(generatedAt * 1000).toISOString().replace(/\.\d+Z$/, 'Z'),
    error: '',
    checkIntervalSeconds: 21600,
  }
  let diagnosticsFailed = false
  const diagnostics = () => ({
    repoRoot: root,
    vantorelCli: `${root}/Network/vantorel`,
    logDir: `${root}/.vantorel/node-app`,
    nodePid: running ? 4242 : null,
    supervisorPid: running ? 4240 : null,
    nodeRunning: running,
    supervisorRunning: running,
    portReady: running,
    orchestrator: { name: 'Orchestrateur', ok: true, detail: 'http://127.0.0.1:46100 repond' },
    openssl: { name: 'Identite reseau', ok: true, detail: 'identite HMAC' },
    python: { name: 'Python', ok: false, detail: 'python introuvable sous tools/python' },
    logTail: '[2027-01-15T08:00:00Z] supervisor started\n[2027-01-15T08:00:05Z] node ready on 127.0.0.1:46101\n<b>not markup</b>',
  })
  const answers = {
    app_defaults: () => ({ repoRoot: root, advertiseHost: '192.168.1.20', orchestratorUrl: 'https://mesh.vantorel.net/orchestrator', nodeId: 'peer-0000' }),
    check_for_updates: () => update,
    update_status: () => update,
    node_status: () => ({ running, roles: 'compute,verify' }),
    node_activity: () => activity,
    start_node: (args) => {
      running = true
      return `Vantorel local service started with compute,verify roles against ${args.config.orchestratorUrl}`
    },
    stop_node: () => {
      running = false
      return 'Vantorel local service stopped'
    },
    node_diagnostics: () => {
      if (!diagnosticsFailed) {
        diagnosticsFailed = true
        throw 'managed_runtime_not_found'
      }
      return diagnostics()
    },
  }
  // The program's answer a moment later: the JSON value, or the error text as `fail`
  // shapes it for this shell.
  const reply = (message, fail) => {
    calls.push(JSON.parse(JSON.stringify(message)))
    return new Promise((resolve, reject) =>
      setTimeout(() => {
        const answer = answers[message.cmd]
        if (!answer) return reject(fail(`Command ${message.cmd} not found`))
        let value
        try {
          value = answer(message.args)
        } catch (text) {
          return reject(fail(text))
        }
        resolve(JSON.parse(JSON.stringify(value)))
      }, 15),
    )
  }
  if (transport === 'webview') {
    window.vantorelInvoke = (message) => reply(message, (text) => text)
  } else {
    window.webkit = { messageHandlers: { vantorel: { postMessage: (message) => reply(message, (text) => new Error(text)) } } }
  }
}
