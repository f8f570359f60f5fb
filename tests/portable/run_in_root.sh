#!/bin/sh
# Runs a command inside a root of another system, with the release bundle
# at /opt/Tovi and this machine's X server reachable:
#   run_in_root.sh ROOT BUNDLE COMMAND [ARG...]
# Everything is mounted in a private mount namespace, so nothing stays
# mounted when the command ends or is killed, and the (cached) root itself
# is never written: /tmp is a fresh tmpfs, the bundle a bind mount.
# The last step is an exec chain (unshare, sh, chroot): the caller's child
# is the command itself, and a signal sent to it reaches the command.
set -eu
root=$1 bundle=$2
shift 2
exec unshare -m --propagation private sh -eu -c '
  root=$1 bundle=$2
  shift 2
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --rbind /sys "$root/sys"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mkdir -p "$root/tmp/.X11-unix" "$root/tmp/home"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  mount --bind "$bundle" "$root/opt/Tovi"
  exec chroot "$root" "$@"
' run_in_root "$root" "$bundle" "$@"
