// The task book: every machine's announced queue, one entry per item.
import { readNumber } from './format.js'

const STATUS_ORDER = { running: 0, dispatched: 1 }
const statusRank = (s) => STATUS_ORDER[s] ?? 2
const fragmentOrder = (f) => readNumber(f) ?? 0

export function taskBook(machines) {
  const entries = []
  const at = new Map()
  for (const machine of machines ?? []) {
    for (const task of machine.taskQueue ?? []) {
      const entry = { ...task, ownerNodeId: machine.nodeId }
      if (!at.has(task.itemId)) {
        at.set(task.itemId, entries.length)
        entries.push(entry)
        continue
      }
      const kept = entries[at.get(task.itemId)]
      if ((entry.assignedPeerId && !kept.assignedPeerId) || entry.status === 'running') {
        entries[at.get(task.itemId)] = entry
      }
    }
  }
  return entries.sort(
    (a, b) =>
      statusRank(a.status) - statusRank(b.status) ||
      fragmentOrder(a.fragmentIndex) - fragmentOrder(b.fragmentIndex) ||
      String(a.itemId).localeCompare(String(b.itemId)),
  )
}

// The running task of an entry: on its assigned peer first, else on any machine.
export function activeTaskFor(entry, machines) {
  const list = machines ?? []
  if (entry.assignedPeerId) {
    const peer = list.find((m) => m.nodeId === entry.assignedPeerId)
    const task = peer?.activeTasks?.find((t) => t.itemId === entry.itemId)
    if (task) return task
  }
  for (const machine of list) {
    const task = machine.activeTasks?.find((t) => t.itemId === entry.itemId)
    if (task) return task
  }
  return null
}
