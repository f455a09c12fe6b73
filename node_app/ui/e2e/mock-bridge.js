// Installed in the page before it loads: the shell's script-message handler `vantorel`,
// answering like the program. The node starts stopped; start_node starts it and stop_node
// stops it. Every call is recorded in window.__bridgeCalls.
export function installMockBridge({ activity, generatedAt }) {
  const calls = []
  window.__bridgeCalls = calls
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
    node_diagnostics: () => ({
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
    }),
  }
  window.webkit = {
    messageHandlers: {
      vantorel: {
        postMessage(message) {
          calls.push(message)
          const answer = answers[message.cmd]
          return new Promise((resolve, reject) =>
            setTimeout(() => {
              if (!answer) reject(new Error(`unknown_command: ${message.cmd}`))
              else resolve(JSON.parse(JSON.stringify(answer(message.args))))
            }, 15),
          )
        },
      },
    },
  }
}
