// Value formatting shared by every panel. Numbers that are missing or not numbers read
// as 0 unless a rule gives a fallback text; "now" is the current time in unix seconds.

const roundHalfUp = (x) => Math.floor(x + 0.5)

// A value as a number, or null when it holds none: missing, blank text, or text or a
// value that is not a finite number. Counts, sizes and indexes from peers arrive as
// numbers or as texts, so every panel reads them through this one rule.
export function readNumber(value) {
  if (value === undefined || value === null) return null
  if (typeof value === 'string' && value.trim() === '') return null
  const n = Number(value)
  return Number.isFinite(n) ? n : null
}

function toNumber(value) {
  return readNumber(value) ?? 0
}

export function nowSeconds() {
  return Date.now() / 1000
}

export function clampPercent(value) {
  return Math.min(100, Math.max(0, toNumber(value)))
}

export function formatProgress(p) {
  const c = clampPercent(p)
  return (c > 0 && c < 10 ? c.toFixed(1) : c.toFixed(0)) + '%'
}

export function formatPercent(p) {
  return Math.max(0, toNumber(p)).toFixed(1) + '%'
}

export function formatBytes(value) {
  const n = toNumber(value)
  if (n < 1024) return `${n} B`
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`
  return `${(n / 1024 / 1024).toFixed(1)} MB`
}

export function formatDuration(ms) {
  const s = Math.max(0, roundHalfUp(toNumber(ms) / 1000))
  if (s < 60) return `${s}s`
  const m = Math.floor(s / 60)
  if (m < 60) return `${m}m ${s % 60}s`
  return `${Math.floor(m / 60)}h ${m % 60}m`
}

export function formatEventDuration(ms) {
  if (!ms) return 'duree inconnue'
  const s = roundHalfUp(toNumber(ms) / 1000)
  if (s < 60) return `${s}s`
  return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, '0')}s`
}

export function formatAgo(t, now = nowSeconds()) {
  if (!t) return 'jamais'
  const u = Math.max(0, roundHalfUp(now - toNumber(t)))
  if (u < 5) return 'a l instant'
  if (u < 60) return `il y a ${u}s`
  if (u < 3600) return `il y a ${Math.floor(u / 60)} min`
  if (u < 86400) return `il y a ${Math.floor(u / 3600)} h`
  return `il y a ${Math.floor(u / 86400)} j`
}

export function formatInterval(seconds) {
  const n = toNumber(seconds)
  if (n < 60) return `${n}s`
  if (n < 3600) return `${roundHalfUp(n / 60)} min`
  return `${roundHalfUp(n / 3600)} h`
}

export function formatDate(t) {
  if (!t) return 'date inconnue'
  return new Date(toNumber(t) * 1000).toLocaleString()
}

export function formatRatio(r) {
  const n = Math.min(1, Math.max(0, toNumber(r)))
  return `${roundHalfUp(n * 100)}%`
}

export function formatEvidence(e) {
  const n = toNumber(e)
  return n >= 100 ? String(roundHalfUp(n)) : n.toFixed(1)
}

const countFormat = new Intl.NumberFormat('fr-FR', { maximumFractionDigits: 1 })

export function formatCount(value) {
  return countFormat.format(toNumber(value))
}

// The 1-based number of a task's fragment, or null when its index is empty or no number.
export function fragmentNumber(task) {
  const index = readNumber(task.fragmentIndex)
  return index === null ? null : index + 1
}

// "Parcelle 4 / 8 · 0,0,64,64": the fragment line of task cards; empty without a fragment
// number.
export function fragmentLine(task) {
  const number = fragmentNumber(task)
  if (number === null) return ''
  let line = `Parcelle ${number}`
  if (task.fragmentCount) line += ` / ${task.fragmentCount}`
  if (task.bounds) line += ` · ${task.bounds}`
  return line
}
