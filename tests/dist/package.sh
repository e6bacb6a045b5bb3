#!/usr/bin/env bash
# dist.package: cpack builds kvl-config_<version>_<arch>.deb holding the
# stripped binary and the desktop files, in section utils, depending on the Qt
# libraries that dpkg-shlibdeps finds and on the window's fonts.
# Usage: package.sh CPACK BUILD_DIR APP_ID VERSION
set -uo pipefail
cpack=${1:?cpack}; build=${2:?build dir}; id=${3:?app id}; version=${4:?version}
fail() { echo "FAIL: $*"; status=1; }
status=0
out=$(mktemp -d); trap 'rm -rf "$out"' EXIT
(cd "$build" && "$cpack" -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; echo "FAIL: cpack"; exit 1; }

deb=$out/kvl-config_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$out"; echo "FAIL: no $(basename "$deb")"; exit 1; }

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in usr/bin/kvl-config usr/share/man/man1/kvl-config.1 usr/bin/kvlctl usr/share/man/man1/kvlctl.1 \
         usr/share/bash-completion/completions/kvlctl usr/share/bash-completion/completions/kvl-terminal \
         usr/share/zsh/vendor-completions/_kvlctl usr/share/zsh/vendor-completions/_kvl-terminal \
         usr/bin/kvl-terminal usr/share/man/man1/kvl-terminal.1 usr/share/applications/io.github.kvlconfig.KvlTerminal.desktop \
         usr/share/icons/hicolor/48x48/apps/io.github.kvlconfig.KvlTerminal.png \
         usr/share/applications/$id.desktop \
         usr/share/icons/hicolor/scalable/apps/$id.svg \
         usr/share/icons/hicolor/48x48/apps/$id.png \
         usr/share/metainfo/$id.metainfo.xml usr/share/mime/packages/$id.xml \
         usr/share/doc/kvl-config/copyright; do
    grep -qx "\./$f" <<<"$contents" || fail "the package lacks /$f"
done

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kvl-config ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
depends=$(field Depends)
echo "Depends: $depends"
grep -q '\blibqt6widgets6\b' <<<"$depends" || fail "Depends does not name libqt6widgets6"
for font in fonts-dejavu-core fonts-liberation2; do
    grep -q "\\b$font\\b" <<<"$depends" || fail "Depends does not name $font"
done

dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$out" ./usr/bin/kvl-config
file -b "$out/usr/bin/kvl-config" | grep -q ', stripped' || fail "the packaged binary is not stripped"

[ $status -eq 0 ] && echo "$(basename "$deb"): $(wc -l <<<"$contents") entries"
exit $status
