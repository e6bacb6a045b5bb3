#!/usr/bin/env bash
# Builds the page and serves it on this machine until Ctrl+C. The address is
# 127.0.0.1, which browsers treat as a secure context: Web Serial and the
# service worker work there without a certificate.
#
#   bash scripts/web.sh              serves on http://127.0.0.1:8057/
#   bash scripts/web.sh --port N     on another port
set -euo pipefail
cd "$(dirname "$0")/.."

port=8057
while [ $# -gt 0 ]; do
    case "$1" in
    --port)
        [ $# -ge 2 ] || { echo "usage: bash scripts/web.sh [--port N]" >&2 && exit 2; }
        port=$2
        shift 2
        ;;
    --port=*)
        port=${1#--port=}
        shift
        ;;
    *)
        echo "usage: bash scripts/web.sh [--port N]" >&2
        exit 2
        ;;
    esac
done
case "$port" in
'' | *[!0-9]*)
    echo "web.sh: the port must be a number, not '$port'" >&2
    exit 2
    ;;
esac

bash scripts/setup.sh --web
cmake --preset web
cmake --build --preset web
# exec, so that Ctrl+C reaches node and nothing is left listening.
exec node web/tests/server.mjs build/web/site --port "$port"
