# Sourced by the Wine tests: their arguments, and a work folder removed at the
# end. Wine itself is only ever started through the guard ($guard), which
# runs it in a private mount namespace with every serial device covered.
guard=$1 wine=$2 windows=$3 linux=$4 sample=$5

if [ -z "$linux" ] || [ ! -x "$linux" ]; then
    echo "FAIL: no Linux kvlctl at '$linux' to compare with; build the default preset first" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
