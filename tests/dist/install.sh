#!/usr/bin/env bash
# dist.install: `cmake --install` into an empty prefix puts every desktop file
# in place, and the files agree with each other: the entry starts the installed
# binary, its icon exists, its MIME type is the one the MIME package defines,
# and the AppStream file names this entry, this type and the project's version.
# The man pages carry the project's version and groff finds nothing to warn of.
# Usage: install.sh CMAKE BUILD_DIR APP_ID VERSION
set -uo pipefail
cmake=${1:?cmake}; build=${2:?build dir}; id=${3:?app id}; version=${4:?version}
fail() { echo "FAIL: $*"; status=1; }
status=0
prefix=$(mktemp -d); trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

share=$prefix/share
desktop=$share/applications/$id.desktop
metainfo=$share/metainfo/$id.metainfo.xml
mime=$share/mime/packages/$id.xml
terminal_id=io.github.kvlconfig.KvlTerminal
for f in "$prefix/bin/kvl-config" "$share/man/man1/kvl-config.1" "$prefix/bin/kvlctl" "$share/man/man1/kvlctl.1" \
         "$share/bash-completion/completions/kvlctl" "$share/bash-completion/completions/kvl-terminal" \
         "$share/zsh/vendor-completions/_kvlctl" "$share/zsh/vendor-completions/_kvl-terminal" \
         "$prefix/bin/kvl-terminal" "$share/man/man1/kvl-terminal.1" "$share/applications/$terminal_id.desktop" \
         "$share/icons/hicolor/scalable/apps/$terminal_id.svg" \
         "$desktop" "$metainfo" "$mime" \
         "$share/icons/hicolor/scalable/apps/$id.svg" \
         "$share/icons/hicolor/scalable/mimetypes/application-x-kvl-config.svg" \
         "$share/doc/kvl-config/copyright"; do
    [ -f "$f" ] || fail "missing ${f#"$prefix"/}"
done
[ -x "$prefix/bin/kvl-config" ] || fail "bin/kvl-config is not executable"
# The command line runs where there is no display: it loads no Qt library.
if ldd "$prefix/bin/kvlctl" | grep -i 'libQt'; then fail "bin/kvlctl loads Qt"; fi
for icon in "$id" "$terminal_id"; do
    for n in 16 24 32 48 64 128 256; do
        png=$share/icons/hicolor/${n}x${n}/apps/$icon.png
        file -b "$png" | grep -q "^PNG image data, $n x $n," || fail "${png#"$prefix"/} is not a $n x $n PNG"
    done
done

for page in kvl-config kvlctl kvl-terminal; do
    man=$share/man/man1/$page.1
    [ -f "$man" ] || continue
    grep -q "^\.TH .* \"kvl-config $version\" " "$man" || fail "man1/$page.1 is not of version $version"
    warnings=$(groff -man -ww -z "$man" 2>&1) || fail "groff cannot format man1/$page.1"
    [ -z "$warnings" ] || fail "man1/$page.1: $warnings"
done

key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Exec)" = "kvl-config %f" ] || fail "Exec is '$(key Exec)'"
[ -f "$share/icons/hicolor/scalable/apps/$(key Icon).svg" ] || fail "Icon '$(key Icon)' is not installed"
type=$(xmllint --xpath "string(//*[local-name()='mime-type']/@type)" "$mime")
[ "$(key MimeType)" = "$type;" ] || fail "MimeType '$(key MimeType)' is not the installed type '$type'"

terminal_desktop=$share/applications/$terminal_id.desktop
[ "$(sed -n 's/^Exec=//p' "$terminal_desktop")" = "kvl-terminal" ] || fail "the virtual terminal's entry does not start kvl-terminal"
[ "$(sed -n 's/^Icon=//p' "$terminal_desktop")" = "$terminal_id" ] || fail "the virtual terminal's entry has another icon"

xp() { xmllint --xpath "string($1)" "$metainfo"; }
[ "$(xp /component/id)" = "$id" ] || fail "metainfo id is '$(xp /component/id)'"
[ "$(xp "/component/launchable[@type='desktop-id']")" = "$id.desktop" ] || fail "launchable is not $id.desktop"
[ "$(xp /component/provides/mediatype)" = "$type" ] || fail "provided mediatype is not $type"
[ "$(xp /component/provides/binary)" = "kvl-config" ] || fail "provided binary is not kvl-config"
[ "$(xp '/component/releases/release[1]/@version')" = "$version" ] || fail "newest release is not $version"

[ $status -eq 0 ] && echo "installed and consistent: $(cd "$prefix" && find . -type f | wc -l) files"
exit $status
