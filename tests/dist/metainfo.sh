#!/usr/bin/env bash
# dist.metainfo: the AppStream file passes appstreamcli validate, offline, with
# --strict so that warnings and infos fail too (pedantic hints do not).
# Usage: metainfo.sh FILE.metainfo.xml
set -uo pipefail
file=${1:?metainfo file}
appstreamcli validate --no-net --strict "$file" || { echo "FAIL: appstreamcli validate"; exit 1; }
