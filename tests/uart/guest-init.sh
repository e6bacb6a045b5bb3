#!/bin/busybox sh
# The guest's init. For each line of /rows ("name kind speed what") it runs the
# static kvlctl on the guest's second UART, the kernel's own 8250 driver, and reports on the
# console, which the host reads: times from /proc/uptime, exit codes and what
# kvlctl wrote. The host at the other end of ttyS1 says when to start ("go"),
# sending XOFF before it for a held line.
#   free    nothing holds the line
#   intime  held before kvlctl writes; the host sends XON a moment later
#   held    held for good; kvlctl is the port's only user
#   shared  held for good while this script keeps the port open too, so that
#           a queue kvlctl left behind would still be sent after XON
#   cancel  held for good; SIGINT a second into the download
# Only ever the guest's first process: run anywhere else, it would reach for
# the serial ports of the machine it runs on.
if [ "$$" != 1 ]; then
    echo "guest-init.sh: only the QEMU guest's init runs this" >&2
    exit 1
fi
/bin/busybox mkdir -p /proc /sys /dev /bin /tmp /root
/bin/busybox mount -t devtmpfs dev /dev
exec </dev/null >/dev/console 2>&1
/bin/busybox --install -s /bin
export PATH=/bin HOME=/root
mount -t proc proc /proc
mount -t sysfs sys /sys

now() {
    read -r seconds _ </proc/uptime
    echo "$seconds"
}

echo "GUEST UP $(now)"

# The guest's second UART gets a node of its own and COM2 a link to it, as a
# user maps a port, so that kvlctl and the holder below name the same device.
uart=/uart
mknod "$uart" c $(tr : ' ' </sys/class/tty/ttyS1/dev)
mkdir -p "$HOME/.config/kvl-config/ports"
ln -s "$uart" "$HOME/.config/kvl-config/ports/COM2"

# The XOFF must reach the line discipline of an open port, and the stop it
# sets lasts only while the port stays open: a holder keeps the port open
# until kvlctl has opened it too.
waitOpen() {
    i=0
    while [ $i -lt 500 ]; do
        # Until it has become kvlctl, the child still holds the holder's
        # descriptor for a moment, which is no open of kvlctl's.
        if [ "$(cat "/proc/$1/comm" 2>/dev/null)" = kvlctl ] &&
            ls -l "/proc/$1/fd" 2>/dev/null | grep -q -- "-> $uart\$"; then
            return 0
        fi
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.01
        i=$((i + 1))
    done
    return 1
}

row() {
    name=$1 kind=$2 speed=$3 what=$4
    exec 3<>"$uart"
    # An echo of "go" would be sent back as if kvlctl had sent it.
    stty -F "$uart" -echo
    echo "ROW $name READY"
    if ! read -r -t 30 go <&3; then
        echo "ROW $name END nogo"
        exec 3<&-
        return
    fi
    [ "$kind" = free ] && exec 3<&-
    killed=-
    start=$(now)
    # Neither may inherit the holder: kvlctl's close must be the port's last.
    kvlctl download "$what" /sample.kvl --port COM2 --speed "$speed" >/tmp/out 2>&1 3<&- &
    pid=$!
    # A close on a held line could wait 30 s in the kernel.
    (sleep 12 && kill -9 "$pid") 2>/dev/null 3<&- &
    watchdog=$!
    case $kind in
    intime | held | cancel)
        waitOpen "$pid" || echo "ROW $name NOTE kvlctl never had the port open"
        exec 3<&-
        ;;
    esac
    if [ "$kind" = cancel ]; then
        sleep 1
        killed=$(now)
        kill -INT "$pid"
    fi
    wait "$pid"
    rc=$?
    end=$(now)
    kill "$watchdog" 2>/dev/null
    while IFS= read -r line; do echo "ROW $name OUT $line"; done </tmp/out
    echo "ROW $name END rc=$rc start=$start end=$end killed=$killed"
    if [ "$kind" = shared ]; then
        read -r -t 30 done <&3
        exec 3<&-
    fi
}

while read -r name kind speed what <&4; do
    row "$name" "$kind" "$speed" "$what"
done 4</rows
echo "GUEST DONE"
poweroff -f
