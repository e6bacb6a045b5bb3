#!/usr/bin/env bash
# dist.mime: the shared-mime-info package is well-formed XML, and a MIME
# database built from it alone maps *.kvl and *.KVL to the type, with its
# comment and icon.
# Usage: mime.sh PACKAGE.xml MIME_TYPE
set -uo pipefail
src=${1:?mime package}; type=${2:?mime type}
fail() { echo "FAIL: $*"; exit 1; }
xmllint --noout "$src" || fail "xmllint: $src is not well-formed"

db=$(mktemp -d); trap 'rm -rf "$db"' EXIT
mkdir "$db/packages"
cp "$src" "$db/packages/"
update-mime-database "$db" 2>/dev/null || fail "update-mime-database refused $src"

grep -qx "50:$type:\*\.kvl" "$db/globs2" || fail "globs2 has no case-insensitive *.kvl for $type"
grep -qx "50:$type:\*\.KVL:cs" "$db/globs2" || fail "globs2 has no case-sensitive *.KVL for $type"
grep -qx "$type:application-x-kvl-config" "$db/icons" || fail "icons does not give $type its own icon"
typefile="$db/$type.xml"
[ -f "$typefile" ] || fail "no $type.xml in the built database"
comment=$(xmllint --xpath "string(/*[local-name()='mime-type']/*[local-name()='comment'][not(@*)])" "$typefile")
[ "$comment" = "KVL terminal configuration" ] || fail "comment is '$comment'"
echo "mime database: *.kvl and *.KVL are $type, \"$comment\""
