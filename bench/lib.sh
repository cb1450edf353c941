# Shell helpers the whole-process comparisons share; sourced, not run.

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# Prints wall and CPU seconds of one whole run, its output discarded: wall time from the shell's
# microsecond clock, CPU time (user and system of the command and its children) as the shell
# counts it, to the millisecond; /usr/bin/time's hundredths hide the differences of short runs.
measure() {
  local start end cpu
  start=$EPOCHREALTIME
  cpu=$("$@" >/dev/null; times)  # its last line: the children's; not piped, or the pipe's shell counts
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" -v t="$cpu" '
    function seconds(x, m) { m = x; sub(/m.*/, "", m); sub(/^[0-9]+m/, "", x); sub(/s$/, "", x); return m * 60 + x }
    BEGIN { n = split(t, c, /[ \n]+/); printf "%.6f %.3f\n", e - s, seconds(c[n - 1]) + seconds(c[n]) }'
}

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Lines of "theirs ours" seconds from interleaved runs, one pair a line: the median of the
# run-by-run ratios theirs / ours (above 1, ours is faster) and their spread, "1.23 (1.10-1.31)".
ratio_spread() {
  awk '{ print $1 / $2 }' | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                              printf "%.2f (%.2f-%.2f)\n", m, v[1], v[NR] }'
}

# The pictures the comparisons place: a logo (a disc on a transparent ground) and an opaque
# test picture, both 640x480, made once into DIR.
make_pictures() {
  local dir=$1
  [ -f "$dir/logo-640x480.png" ] || ff -f lavfi -i color=c=black@0:s=640x480,format=rgba -frames:v 1 \
    -vf "geq=r='200':g='60+X/4':b='40':a='255*clip(200.5-hypot(X-319.5,Y-239.5),0,1)'" "$dir/logo-640x480.png"
  [ -f "$dir/opaque-640x480.png" ] || ff -f lavfi -i testsrc=s=640x480 -frames:v 1 -vf format=rgba \
    "$dir/opaque-640x480.png"
}

# Milliseconds one copy of an HD ARGB frame takes on this machine.
frame_copy_ms() {
  "$1/bench/engine_bench" --benchmark_filter='BM_FrameCopy$' --benchmark_format=json 2>/dev/null |
    awk -F': ' '/"real_time"/ { gsub(/,/, "", $2); print $2; exit }'
}
