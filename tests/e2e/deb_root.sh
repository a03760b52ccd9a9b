#!/bin/bash
# Installs a Velmora .deb into a clean Debian root of the host's release, made with debootstrap,
# runs the program there and removes the package again. A clean root is the only place where a
# missing or superfluous dependency shows: the build machine has every library anyway.
#
# Usage: tests/e2e/deb_root.sh PACKAGE.deb
# Exit status 0 passed, 1 failed, 77 skipped (the reason on the last line of the output).
# The debootstrapped root is kept as a tarball, and the packages apt downloads into it are kept
# too, under $VELMORA_TEST_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/velmora-tests), so
# that a repeated run needs neither debootstrap nor the mirror's bandwidth.
set -euo pipefail

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
step() { echo "--- $* (${SECONDS}s)"; }
# Unmounts everything below a folder, deepest first, lazily where something still holds it, so
# that removing the folder never reaches through a mount into the host.
unmount_below() {
    awk -v d="$1/" 'index($2, d) == 1 { print $2 }' /proc/self/mounts | sort -r |
        while read -r m; do umount "$m" 2>/dev/null || umount -l "$m"; done
}

[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: $0 PACKAGE.deb" >&2; exit 2; }
deb=$(realpath "$1")
[ "$(id -u)" = 0 ] || skip "needs root for debootstrap, chroot and the mounts in the root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (tools/install-deps --test)"
# shellcheck disable=SC1091
. /etc/os-release
suite=${VERSION_CODENAME:-}
[ "${ID:-}" = debian ] && [ -n "$suite" ] ||
    skip "the host is not Debian (${PRETTY_NAME:-unknown}); the package is built against the host's libraries"

# The host's own Debian sources: the same mirror, the same release and its updates.
sources=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME)' 'Identifier: Packages' 'Origin: Debian' |
          sort -u | grep -E " ${suite}(-updates|-security)?\$" || true)
mirror=$(echo "$sources" | awk -v s="$suite" '$2 == s { print $1; exit }')
[ -n "$mirror" ] || skip "no Debian mirror for $suite in the host's apt sources"

cache=${VELMORA_TEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora-tests}
mkdir -p "$cache/apt-archives/partial"
base="$cache/debian-$suite-minbase.tar"
# One run at a time: the tarball is made once, and apt locks the shared download folder.
exec 9>"$cache/lock"
flock -w 300 9 || fail "another run has held $cache/lock for 5 minutes"

if [ ! -s "$base" ]; then
    step "debootstrap $suite from $mirror (once; kept as $base)"
    fresh=$(mktemp -d /var/tmp/velmora-debootstrap.XXXXXX)
    if ! debootstrap --variant=minbase "$suite" "$fresh" "$mirror" >"$fresh.log" 2>&1; then
        tail -5 "$fresh.log"
        unmount_below "$fresh"
        rm -rf "$fresh" "$fresh.log"
        skip "debootstrap from $mirror failed (no network?); its last lines are above"
    fi
    unmount_below "$fresh"
    tar -C "$fresh" -cf "$base.tmp" . && mv "$base.tmp" "$base"
    rm -rf "$fresh" "$fresh.log"
fi

work=$(mktemp -d /var/tmp/velmora-root.XXXXXX)
root="$work/root"
xvfb_pid=""
app_pid=""
cleanup() {
    set +e  # every step of the clean-up runs, whatever failed before
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    unmount_below "$root"
    if grep -q " $root/" /proc/self/mounts; then
        echo "still mounted below $root, left in place"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

step "fresh root in $root"
mkdir "$root"
tar -C "$root" -xf "$base"
mount -t proc proc "$root/proc"
mount --bind /sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "$sources" | awk '{ print "deb " $1 " " $2 " main" }' >"$root/etc/apt/sources.list"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
                DEBIAN_FRONTEND=noninteractive "$@"; }
in_root apt-get update -qq >"$work/update.log" 2>&1 ||
    { cat "$work/update.log"; skip "apt-get update in the root failed (mirror unreachable?)"; }

# Everything a package may leave behind, without the package manager's own records, caches and
# logs: what must look the same before the install and after the removal. The shadow tools'
# backups (/etc/passwd- and the like) appear when a dependency adds a system user, which Debian
# keeps after a purge on purpose; they are not the package's files.
snapshot() {
    in_root find / \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run \
                      -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log \
                      -o -path /root \) -prune \
                   -o \( -path /etc/passwd- -o -path /etc/group- -o -path /etc/shadow- -o -path /etc/gshadow- \) \
                   -o -print | sort
}
packages() { in_root dpkg-query -W -f '${Package}\n' | sort; }

snapshot >"$work/files.before"
packages >"$work/packages.before"

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
in_root apt-get install -y "./tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "apt-get install failed"; }
packages >"$work/packages.after"
comm -13 "$work/packages.before" "$work/packages.after" >"$work/packages.new"
echo "$(wc -l <"$work/packages.new") packages installed"
grep -qx velmora "$work/packages.new" || fail "velmora is not among the installed packages"
# Nothing of the build may come along: no headers, compilers, build or test tools.
build_only='-dev$'
build_only+='|^(build-essential|cmake|make|pkg-config|pkgconf|binutils|dpkg-dev|file|googletest|fio|lintian|debootstrap)$'
build_only+='|^(gcc|g\+\+|cpp|clang|llvm)(-[0-9]+)?$'
if grep -E -e "$build_only" "$work/packages.new"; then
    fail "the package pulled in build tools or headers (above)"
fi
# Every library of the Depends line is there, and nothing the binary links is missing.
for p in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//; s/ //g'); do
    grep -qx "$p" "$work/packages.new" "$work/packages.before" >/dev/null || fail "dependency $p is not installed"
done
if in_root ldd /usr/bin/velmora | grep 'not found'; then
    fail "libraries the binary needs are missing in a clean root (above)"
fi
in_root dpkg -L velmora | sort >"$work/velmora.files"

step "velmora --version"
in_root velmora --version || fail "velmora --version"
step "velmora --drives"
in_root velmora --drives >"$work/drives.out" 2>&1 || { cat "$work/drives.out"; fail "velmora --drives"; }
step "velmora --bench /var/tmp/velmora-bench --size 64"
mkdir -p "$root/var/tmp/velmora-bench"
in_root velmora --bench /var/tmp/velmora-bench --size 64 >"$work/bench.out" 2>&1 ||
    { cat "$work/bench.out"; fail "velmora --bench"; }
tail -4 "$work/bench.out"
grep -q 'falsche Seiten: 0' "$work/bench.out" || fail "the measurement did not report 0 wrong pages"
[ -z "$(ls -A "$root/var/tmp/velmora-bench")" ] || fail "the measurement left files behind"
rmdir "$root/var/tmp/velmora-bench"

step "window start under Xvfb"
if ! command -v Xvfb >/dev/null; then
    echo "window step skipped: Xvfb is not installed on the host (tools/install-deps --test)"
else
    # The X server runs on the host; the root sees its socket.
    Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x720x24 5>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
    display=":$(head -1 "$work/display")"
    mkdir -p "$root/tmp/.X11-unix" "$root/tmp/cfg" "$root/tmp/run"
    chmod 700 "$root/tmp/run"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$display" \
        XDG_CONFIG_HOME=/tmp/cfg XDG_RUNTIME_DIR=/tmp/run velmora >"$work/window.out" 2>&1 &
    app_pid=$!
    log="$root/tmp/cfg/Velmora/Velmora.log"
    for _ in $(seq 300); do
        grep -qs 'Erstes Bild nach' "$log" && break
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    if grep -qs 'Erstes Bild nach' "$log"; then
        grep 'Erstes Bild nach' "$log"
        kill -TERM "$app_pid"
        wait "$app_pid" || { cat "$log"; fail "the window did not end cleanly on SIGTERM"; }
        app_pid=""
        tail -1 "$log" | grep -q 'Beendet' || { cat "$log"; fail "the log does not end with Beendet"; }
    elif ! kill -0 "$app_pid" 2>/dev/null && grep -q 'noch nicht verfuegbar' "$work/window.out"; then
        wait "$app_pid" || true
        app_pid=""
        echo "window step skipped: this build has no window yet (velmora without arguments says: $(cat "$work/window.out"))"
    else
        cat "$work/window.out" "$log" 2>/dev/null || true
        fail "the window showed no first frame within 30 s"
    fi
    umount "$root/tmp/.X11-unix"
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
fi

step "apt-get purge velmora, autoremove"
in_root apt-get purge -y velmora >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge"; }
in_root apt-get autoremove --purge -y >>"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get autoremove"; }
# Keeps the shared download folder from growing with every library update.
in_root apt-get autoclean -qq >/dev/null 2>&1 || true
while read -r f; do
    [ "$f" = /. ] || [ ! -e "$root$f" ] || [ -d "$root$f" ] || fail "$f is still there after the removal"
done <"$work/velmora.files"
snapshot >"$work/files.after"
if ! diff "$work/files.before" "$work/files.after"; then
    fail "the root differs from its state before the install (above: < gone, > left behind)"
fi
packages >"$work/packages.final"
diff "$work/packages.before" "$work/packages.final" || fail "the packages differ from those before the install"
step "passed"
