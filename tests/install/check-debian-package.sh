#!/usr/bin/env bash
# Builds the Debian package with CPack into a temporary folder and checks its control fields (the
# dependencies dpkg-shlibdeps found, and the X11 libraries the framework opens at run time) and
# that it holds the programs and their desktop, manual and completion files under /usr.
#
# Usage: check-debian-package.sh CPACK BUILD_DIRECTORY VERSION
set -euo pipefail

cpack=$1
build=$2
version=$3

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
fail()
{
    echo "FAIL: $*" >&2
    failed=1
}

if ! log=$("$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" 2>&1); then
    echo "$log" >&2
    echo "FAIL: cpack -G DEB" >&2
    exit 1
fi
deb=$out/vantorell_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || {
    echo "FAIL: no $deb; cpack made: $(ls "$out")" >&2
    exit 1
}

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == vantorell ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Section) == sound ]] || fail "Section: $(field Section)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"

# Names without versions: each must appear as a whole package name in Depends.
depends=" $(field Depends),"
for package in libc6 libstdc++6 libebur128-1 libmp3lame0 librubberband2 libfftw3-single3 libasound2 \
    libfreetype6 libpng16-16 libx11-6 libxext6 libxcursor1 libxinerama1 libxrandr2 libxrender1 \
    fontconfig-config fonts-dejavu-core libsndfile1 libavformat59 libavcodec59 libavutil57 libswresample4; do
    [[ $depends == *" $package"[\ ,]* ]] || fail "Depends lacks $package: $(field Depends)"
done

contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for path in ./usr/bin/vantorell ./usr/bin/vantorell-cli ./usr/share/applications/vantorell.desktop \
    ./usr/share/icons/hicolor/scalable/apps/vantorell.svg ./usr/share/man/man1/vantorell-cli.1.gz \
    ./usr/share/man/man1/vantorell.1.gz ./usr/share/bash-completion/completions/vantorell-cli \
    ./usr/share/doc/vantorell/copyright; do
    grep -qxF -- "$path" <<<"$contents" || fail "the package lacks $path"
done

exit $failed
