#!/bin/sh
# scripts/wine-run.sh against a stand-in for wine: a death by SIGSEGV runs the
# program once more (and is logged), any exit code, a fault's included, is
# passed on as it is, and a second death is the result.
set -u
run=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The stand-in dies of SIGSEGV as many times as $work/deaths says, then
# exits with the code given as its argument; it counts its starts.
cat >"$work/fake-wine" <<'FAKE'
#!/bin/sh
echo x >>"$WORK/starts"
deaths=$(cat "$WORK/deaths")
if [ "$deaths" -gt 0 ]; then
    echo $((deaths - 1)) >"$WORK/deaths"
    kill -SEGV $$
fi
exit "$1"
FAKE
chmod +x "$work/fake-wine"

# check DEATHS CODE EXPECTED_STATUS EXPECTED_STARTS EXPECTED_LOG_LINES
check() {
    echo "$1" >"$work/deaths"
    rm -f "$work/starts" "$work/log"
    WORK=$work SONDRELL_WINE=$work/fake-wine SONDRELL_WINE_CRASH_LOG=$work/log "$run" "$2" 2>/dev/null
    status=$?
    starts=$(wc -l <"$work/starts")
    logged=0
    if [ -f "$work/log" ]; then logged=$(wc -l <"$work/log"); fi
    if [ "$status" -ne "$3" ] || [ "$starts" -ne "$4" ] || [ "$logged" -ne "$5" ]; then
        echo "FAILED: $1 death(s), code $2: status $status starts $starts logged $logged (expected $3 $4 $5)"
        failures=$((failures + 1))
    fi
}

check 0 0 0 1 0    # a passing program runs once
check 0 1 1 1 0    # a failing one is not run again
check 0 5 5 1 0    # nor one that faulted (Wine's exit code for an access violation)
check 1 0 0 2 1    # Wine died once: the second run decides
check 1 1 1 2 1
check 2 0 139 2 1  # died twice: the death is the result

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "wine-run: all cases passed"
