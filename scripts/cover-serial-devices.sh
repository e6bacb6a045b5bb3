#!/usr/bin/env bash
# Runs a command in a private mount namespace in which every serial device of
# the machine (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*) is /dev/null, each one
# checked before the command starts. A program that reaches for a COM port
# (Wine maps COM1 to /dev/ttyS0, which may be the machine's console) finds
# nothing there. When the namespace cannot be made, the command does not run.
# Usage: bash scripts/cover-serial-devices.sh COMMAND [ARGUMENT...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: cover-serial-devices.sh COMMAND [ARGUMENT...]" >&2; exit 2; }

refuse() {
    echo "cover-serial-devices.sh: $*; the command was not run" >&2
    exit 1
}

# First start again in a namespace of its own (as root, or as root of a user
# namespace of one's own); nothing is mounted before that has happened.
if [ "$1" != "--inside" ]; then
    namespace=(unshare --mount)
    [ "$(id -u)" -eq 0 ] || namespace=(unshare --map-root-user --mount)
    exec "${namespace[@]}" bash "$0" --inside "$@" ||
        refuse "cannot make a private mount namespace"
fi
shift
# unshare ran in this process, so the caller is still in the old namespace.
[ "$(readlink /proc/self/ns/mnt)" != "$(readlink "/proc/$PPID/ns/mnt")" ] ||
    refuse "not in a mount namespace of its own"

mount --make-rprivate / || refuse "cannot make the mounts private"
null=$(stat -L -c '%t:%T' /dev/null)
for device in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
    [ -e "$device" ] || continue
    mount --bind /dev/null "$device" || refuse "cannot cover $device"
    [ "$(stat -L -c '%t:%T' "$device")" = "$null" ] || refuse "$device is still a serial device"
done
exec "$@"
