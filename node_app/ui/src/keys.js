// List keys from peers' data, which can repeat: the first item keeps its own key, the
// n-th repeat gets "#n" (skipping any that another item already holds).
export function uniqueKeys(items, keyOf) {
  const used = new Set()
  const repeats = new Map()
  return items.map((item) => {
    const key = String(keyOf(item))
    if (!used.has(key)) {
      used.add(key)
      return key
    }
    let n = repeats.get(key) ?? 0
    let candidate
    do candidate = `${key}#${++n}`
    while (used.has(candidate))
    repeats.set(key, n)
    used.add(candidate)
    return candidate
  })
}

// The items paired with their keys, for v-for.
export function keyed(items, keyOf) {
  const keys = uniqueKeys(items, keyOf)
  return items.map((item, i) => ({ key: keys[i], item }))
}
