// Text rules shared by the page's matching and comparisons.

// Lower case for matching: only A-Z are folded, so every other character (accented
// letters, the dotted and dotless i, ligatures) stays as it is and a match never depends
// on the web view's locale or on Unicode case tables.
export function asciiLower(value) {
  return String(value ?? '').replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32))
}
