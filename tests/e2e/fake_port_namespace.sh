#!/bin/sh
# Runs a command in the current (private) mount namespace with one serial
# port that discovery lists: a sysfs entry with a device link, and the given
# pseudo-terminal slave bound in as its /dev node. Only mounts made here, on
# tmpfs of their own, are touched; the real /dev and /sys stay as they are.
#   fake_port_namespace.sh WORKDIR ENTRY SLAVE COMMAND...
set -eu
work=$1 entry=$2 slave=$3
shift 3

# The real nodes stay reachable under the work folder once /dev is covered.
mkdir -p "$work/real-dev"
mount --rbind /dev "$work/real-dev"
mount -t tmpfs -o mode=755 pyxton-dev /dev
for node in null zero full random urandom tty; do
    if [ -e "$work/real-dev/$node" ]; then
        : >"/dev/$node"
        mount --bind "$work/real-dev/$node" "/dev/$node"
    fi
done
mkdir /dev/pts /dev/shm
mount --bind "$work/real-dev/pts" /dev/pts
mount -t tmpfs -o mode=1777 pyxton-shm /dev/shm
ln -s pts/ptmx /dev/ptmx

: >"/dev/$entry"
mount --bind "$work/real-dev/${slave#/dev/}" "/dev/$entry"

mount -t tmpfs -o mode=755 pyxton-tty /sys/class/tty
mkdir -p "/sys/class/tty/$entry/device"

exec "$@"
