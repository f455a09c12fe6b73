#!/usr/bin/env bash
# Writes fixtures/node_activity.json: a node_activity answer produced by the program's own
# command body and JSON writer (through vantorel-cmd) on a generated node directory, with
# the time it was made, for the browser run's mock bridge.
#
#   e2e/make-fixture.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
build="$(cd "${1:?usage: make-fixture.sh BUILD_DIR}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/home/.config/vantorel-node/runtime"
mkdir -p "$root"
cp -r "$repo/tests/fixtures/runtime/." "$root/"
now=$(date +%s)
python3 "$repo/tests/fixtures/make_node_dir.py" "$root" --events 40 --files 6 --peers 4 \
  --attestations 2 --tasks 2 --now "$now" --no-links
env -i HOME="$work/home" PATH=/usr/bin:/bin "$build/tools/vantorel-cmd" node_activity '{"repoRoot":""}' > "$work/activity.json"
python3 - "$now" "$work/activity.json" > "$here/fixtures/node_activity.json" <<'PY'
import json, sys
print(json.dumps({"generatedAt": int(sys.argv[1]), "nodeActivity": json.load(open(sys.argv[2]))}, indent=1))
PY
