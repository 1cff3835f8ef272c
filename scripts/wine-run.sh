#!/bin/sh
# Runs a Windows program under Wine: the emulator of the win32 tree's tests.
#
# Wine 8 can crash itself while a process exits: a thread that is ending takes
# the server's signal after its thread data is gone and dies of SIGSEGV inside
# Wine's ntdll (seen about once in a few thousand test programs, after the
# program had printed all its results). A fault in the program's own code
# never looks like that: Wine turns it into an exit code (5 for an access
# violation). So a death by SIGSEGV runs the program once more, and the crash
# is written to stderr and, when SONDRELL_WINE_CRASH_LOG names a file, there.
wine=${SONDRELL_WINE:-wine}
"$wine" "$@"
status=$?
if [ "$status" -eq 139 ]; then
    note="wine-run: Wine died of SIGSEGV running $*; running it again"
    echo "$note" >&2
    if [ -n "${SONDRELL_WINE_CRASH_LOG:-}" ]; then echo "$note" >>"$SONDRELL_WINE_CRASH_LOG"; fi
    "$wine" "$@"
    status=$?
fi
exit "$status"
