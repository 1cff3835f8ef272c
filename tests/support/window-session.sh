# Sourced by the tests that run a host's window on a virtual X display under
# a private jackd (dummy backend, 48000 Hz, periods of 256), or without one.

# window_session JACKD XVFB WORKDIR NAME SCREEN: takes WORKDIR's lock (runs of
# one build tree take turns), starts Xvfb on a free display of SCREEN
# (WxHxD; its name in $display) and jackd (as JACK_DEFAULT_SERVER, one name
# per build tree: JACK keeps a small table of servers; none when JACKD is
# empty), and at exit ends every process in session_pids, the last started
# first.
session_pids=()
window_session() {
    local jackd=$1 xvfb=$2 work=$3 name=$4 screen=$5
    mkdir -p "$work"
    export JACK_DEFAULT_SERVER=$name-$(cksum <<<"$work" | cut -d' ' -f1)
    export JACK_NO_AUDIO_RESERVATION=1
    exec 9>"$work/lock"
    flock 9
    trap end_window_session EXIT
    rm -f "$work/display"
    "$xvfb" -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    session_pids+=($!)
    if [ -n "$jackd" ]; then
        "$jackd" -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
        session_pids+=($!)
    fi
    for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
    [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    display=:$(head -n 1 "$work/display")
}
end_window_session() {
    local i
    for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
        kill "${session_pids[i]}" 2>/dev/null || true
        wait "${session_pids[i]}" 2>/dev/null || true
    done
}

# probe_pixel IMAGE X Y R G B WHAT fails (exit 1) unless the pixel at X,Y of
# IMAGE is within 24 of R G B in each channel.
probe_pixel() {
    local image=$1 x=$2 y=$3 value r g b pair got want
    value=$(convert "$image" -crop "1x1+$x+$y" +repage -format "%[fx:int(255*r+0.5)] %[fx:int(255*g+0.5)] %[fx:int(255*b+0.5)]" info:)
    read -r r g b <<<"$value"
    for pair in "$r $4" "$g $5" "$b $6"; do
        read -r got want <<<"$pair"
        if [ $((got > want ? got - want : want - got)) -gt 24 ]; then
            echo "pixel $x,$y ($7) is $value, expected about $4 $5 $6" >&2
            exit 1
        fi
    done
}

# probe_pixels IMAGE: probe_pixel for each line "X Y R G B WHAT" of the input.
probe_pixels() {
    local x y r g b what
    while read -r x y r g b what; do probe_pixel "$1" "$x" "$y" "$r" "$g" "$b" "$what"; done
}
