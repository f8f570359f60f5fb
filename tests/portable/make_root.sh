#!/usr/bin/env bash
# Makes a minimal root of another Debian release holding WebKitGTK 4.1 and a
# desktop's usual libraries, and nothing of ours:
#   make_root.sh SUITE FOLDER
# The root is built under FOLDER.new and renamed to FOLDER only when it is
# complete, so a root cut short by a crash or a time-out is never reused.
# Packages come from the archive this machine's apt already uses. Their
# signatures are checked as always; the Release file's expiry date is not,
# since a mirror that is a snapshot serves unstable's past its date.
set -euo pipefail
suite=$1
root=$2

packages=(libwebkit2gtk-4.1-0 glib-networking ca-certificates fonts-dejavu-core
          libarchive13t64 libgtk-3-0t64 libx11-6 zlib1g)

mirror() {
  local url
  url=$(grep -hoE '^(URIs:|deb) +https?://[^ ]+' /etc/apt/sources.list.d/*.sources \
          /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '{print $2}' | grep -v -- '-security' | head -n1 || true)
  echo "${url:-http://deb.debian.org/debian}"
}

if [ -e "$root/.tovi-root-complete" ]; then
  exit 0
fi
command -v debootstrap >/dev/null || { echo "make_root: debootstrap is not installed" >&2; exit 1; }
work="$root.new"
rm -rf "$work"
mkdir -p "$(dirname "$root")"
url=$(mirror)
echo "make_root: debootstrap $suite from $url into $work" >&2
debootstrap --variant=minbase "$suite" "$work" "$url" >"$work.log" 2>&1 ||
  { tail -n 20 "$work.log" >&2; exit 1; }
echo "deb $url $suite main" >"$work/etc/apt/sources.list"
# proc for the package scripts, in a mount namespace of its own so nothing
# stays mounted if this is interrupted.
unshare -m --propagation private sh -c "
  mount -t proc proc '$work/proc' &&
  chroot '$work' env DEBIAN_FRONTEND=noninteractive apt-get update -qq \
    -o Acquire::Check-Valid-Until=false &&
  chroot '$work' env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends ${packages[*]}" >>"$work.log" 2>&1 ||
  { tail -n 20 "$work.log" >&2; exit 1; }
chroot "$work" apt-get clean
# Where run_in_root.sh binds the bundle; made here, so a run writes nothing
# into the root.
mkdir -p "$work/opt/Tovi"
printf '%s\n' "$suite" "${packages[@]}" >"$work/.tovi-root-complete"
rm -rf "$root"
mv "$work" "$root"
rm -f "$work.log"
