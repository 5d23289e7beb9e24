#!/usr/bin/env bash
# End-to-end speed and memory of the whole program, against x264 alone, against x264 and AAC
# alone side by side (its two encodes and nothing else) and against FFmpeg doing a comparable job.
#
#   bash bench/e2e.sh [--rounds N] [build-dir]     (default: 5 rounds, build/, built with
#                                                   scripts/build.sh if missing)
#
# On one 60 s podcast-like input (speech and music, made with espeak-ng and ffmpeg) each round
# runs, one after the other:
#   (a)  the program with --no-preview;
#   (c)  x264 alone, with the program's seven settings, encoding the program's own frames from a
#        raw file in the pixel format and range the program gives x264 (full-range 4:2:0, no
#        conversion on the way);
#   (b)  an FFmpeg filter graph: showfreqs bars over a background picture, a drawtext title, the
#        same x264 settings, AAC 192k mono;
#   (p)  the program with the preview on;
#   (d)  the program's two encodes and nothing else: (c) and FFmpeg's AAC encoder alone on the
#        input (192k, the packets the program writes), as two processes started together;
#   (a4), (c4) and (d4): (a), (c) and (d) again on four processors (taskset -c 0-3).
# Running them in turn puts a drift in the machine's load on every figure alike; each ratio is
# taken within a round and reported as the median and the range over the rounds.
#
# The program runs on a pseudo-terminal, as a user runs it (its view draws only on a terminal).
# A run's work is the time from its start to the last write of its output file. The program's
# view stays on screen for 2 s after a successful run before it quits by itself: that linger
# (with the exit) is what remains of its wall time, and is reported on its own line.
#
# Then: peak memory for 60 s and 600 s inputs, the program's own account of its stages, and the
# pass-2 micro-benchmark (the worker's own time per frame beside x264's alone on the same frames).
set -euo pipefail

usage() { sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; }

root="$(cd "$(dirname "$0")/.." && pwd)"
rounds=5
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) [ $# -ge 2 ] || { usage >&2; exit 2; }; rounds="$2"; shift 2 ;;
    --rounds=*) rounds="${1#*=}"; shift ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
case "$rounds" in
  '' | *[!0-9]* | 0) echo "--rounds takes a whole number of at least 1, not '$rounds'" >&2; exit 2 ;;
esac
build="${build:-$root/build}"
prog="$build/orvane-visualiser"

if [ ! -x "$prog" ]; then
  (cd "$root" && bash scripts/build.sh)
fi
for tool in ffmpeg ffprobe espeak-ng /usr/bin/time taskset strings script; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (run scripts/setup.sh)" >&2; exit 1; }
done

scratch="${TMPDIR:-/tmp}"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm; fi
work="$(mktemp -d "$scratch/orvane-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
x264=(-c:v libx264 -crf 24 -preset veryfast -tune animation -profile:v main -refs 1 -bf 1
      -subq 4 -g 60)
font="$(fc-match -f '%{file}' 'Manrope:style=Regular' 2>/dev/null || true)"
[ -f "$font" ] || font=/usr/share/fonts/truetype/manrope/Manrope-Regular.ttf
on4=(taskset -c 0-3)
load_start="$(cut -d' ' -f1-3 /proc/loadavg)"

# --- inputs ---------------------------------------------------------------------------------

# A podcast-like episode of $1 seconds: speech over a quiet music bed, with a music-only break
# from 20 s to 35 s of every minute, mono 44.1 kHz.
make_podcast() {
  local seconds="$1" out="$2"
  espeak-ng -s 160 -w "$work/speech.wav" \
    "Hello and welcome back to the show. Today we talk about turning sound into pictures. \
Every spoken word has its own shape: vowels ring with strong low harmonics, while consonants \
hiss up high. Music is different again, with steady notes, chords and a beat. In a few \
moments we take a short musical break, and then we come back to answer your questions. \
Thank you for listening, and do tell your friends about us."
  "${ff[@]}" -stream_loop -1 -i "$work/speech.wav" -filter_complex \
    "aevalsrc='0.25*sin(2*PI*t*(110*(1+floor(mod(t/2\,4))/4)))+0.15*sin(2*PI*t*330)+0.5*exp(-18*mod(t\,0.5))*sin(2*PI*55*t)':s=44100:d=${seconds}[m];\
[m]volume='if(between(mod(t\,60)\,20\,35)\,0.7\,0.2)':eval=frame[music];\
[0:a]aresample=44100,volume='if(between(mod(t\,60)\,20\,35)\,0\,1)':eval=frame[voice];\
[voice][music]amix=inputs=2:duration=shortest:normalize=0" \
    -t "$seconds" -ac 1 -ar 44100 "$out"
}

echo "Making the inputs..."
make_podcast 60 "$work/in60.wav"
"${ff[@]}" -stream_loop 9 -i "$work/in60.wav" -c copy "$work/in600.wav"
"${ff[@]}" -i "$root/src/renderer/assets/bg.png" -vf scale=1280:720 "$work/bg720.png"
duration=60

# --- helpers --------------------------------------------------------------------------------

now() { date +%s.%N; }
calc() { awk "BEGIN{printf \"%.${2:-2}f\", $1}"; }

# Runs a command whose output file is $1; sets $t_work (start to the output's last write),
# $t_wall (start to exit), both in seconds, and $rss (peak kB).
measure() {
  local out="$1"
  shift
  rm -f "$out"
  local start end
  start="$(now)"
  /usr/bin/time -f '%M' -o "$work/time.txt" "$@" </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt" || {
    echo "failed: $*" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  }
  end="$(now)"
  rss="$(tail -n1 "$work/time.txt")"
  t_wall="$(calc "$end - $start" 3)"
  t_work="$(calc "$(stat -c '%.9Y' "$out") - $start" 3)"
}

# Sets $in_terminal to a command running the program with the given arguments on a terminal of
# 100 x 40 (a pseudo-terminal), as a user runs it: the view draws only on a terminal.
in_terminal_with() {
  in_terminal=(script -q -e -c "stty cols 100 rows 40 && exec $(printf '%q ' "$prog" "$@")" /dev/null)
}

# "median min max" of the numbers given.
stats() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1}
    END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f", m, v[1], v[NR]}'
}
# "median (min–max)" with $2 decimals.
spread() {
  local -a s
  read -r -a s <<<"$(stats $1)"
  printf '%.*f (%.*f–%.*f)' "$2" "${s[0]}" "$2" "${s[1]}" "$2" "${s[2]}"
}
median() { stats "$@" | cut -d' ' -f1; }

# The program's own figures from the summary it leaves on standard output.
summary_field() {
  sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -m1 "$2" | sed "s/.*$2 *//; s/ *│.*//; s/).*/)/; s/  */ /g" || true
}

# --- the program's frames, as x264 gets them ------------------------------------------------

echo "Preparing x264's yardstick from the program's own frames..."
in_terminal_with "$work/in60.wav" "$work/a.mp4" --no-preview
measure "$work/a.mp4" "${in_terminal[@]}"
probe() {
  ffprobe -v error -select_streams v:0 -show_entries "stream=$2" -of csv=p=0 "$1"
}
pix_fmt="$(probe "$work/a.mp4" pix_fmt)"
range="$(probe "$work/a.mp4" color_range)"
colours=(-colorspace "$(probe "$work/a.mp4" color_space)"
         -color_primaries "$(probe "$work/a.mp4" color_primaries)"
         -color_trc "$(probe "$work/a.mp4" color_transfer)")
frames="$(probe "$work/a.mp4" nb_frames)"
# Raw frames in the decoder's own format: no -pix_fmt, so nothing converts them (asking for
# yuv420p here would squeeze full-range frames into limited range before x264 sees them).
"${ff[@]}" -i "$work/a.mp4" -f rawvideo -c:v rawvideo "$work/frames.yuv"
# Sets $yardstick to the command encoding the raw frames into $1.
yardstick_to() {
  yardstick=("${ff[@]}" -f rawvideo -pix_fmt "$pix_fmt" -color_range "$range" -s 1280x720 -r 30
             -i "$work/frames.yuv" "${x264[@]}" -color_range "$range" "${colours[@]}" -an "$1")
}
yardstick_to "$work/c.mp4"
"${yardstick[@]}"
c_fmt="$(probe "$work/c.mp4" pix_fmt),$(probe "$work/c.mp4" color_range)"
if [ "$c_fmt" != "$pix_fmt,$range" ]; then
  echo "x264 alone got $c_fmt, the program gives it $pix_fmt,$range: the yardstick is unfair" >&2
  exit 1
fi
x264_options() { strings "$1" | grep -m1 -o 'options: .*' || true; }
if [ "$(x264_options "$work/a.mp4")" = "$(x264_options "$work/c.mp4")" ]; then
  settings="the same as the program's"
else
  settings="NOT the same as the program's (x264's options strings differ)"
fi

# FFmpeg's AAC encoder alone on the input, with the program's settings; its packets are checked
# against the program's, so that (d) does the program's audio work and no other.
aac_alone=("${ff[@]}" -i "$work/in60.wav" -c:a aac -b:a 192k "$work/d.m4a")
"${aac_alone[@]}"
audio_packets() {
  ffmpeg -nostdin -loglevel error -i "$1" -map 0:a -c copy -f framemd5 - | grep -v '^#' | cut -d, -f2-
}
if [ "$(audio_packets "$work/a.mp4")" = "$(audio_packets "$work/d.m4a")" ]; then
  aac_same="the program's own"
else
  aac_same="NOT the program's (the AAC packets differ)"
fi

# Runs the yardstick and the AAC encode at once, each behind the prefix given (none, or
# taskset); sets $t_work to the time from their start to the later of their outputs' last
# writes.
measure_both() {
  local video="$1" audio="$2"
  shift 2
  rm -f "$video" "$audio"
  local start failed=0 pv pa
  start="$(now)"
  "$@" "${yardstick[@]}" </dev/null >/dev/null 2>"$work/stderr_v.txt" &
  pv=$!
  "$@" "${aac_alone[@]}" </dev/null >/dev/null 2>"$work/stderr_a.txt" &
  pa=$!
  wait "$pv" || failed=1
  wait "$pa" || failed=1
  if [ "$failed" -ne 0 ]; then
    echo "failed: x264 and AAC side by side" >&2
    cat "$work/stderr_v.txt" "$work/stderr_a.txt" >&2
    exit 1
  fi
  local last
  last="$(stat -c '%.9Y' "$video" "$audio" | sort -g | tail -n1)"
  t_work="$(calc "$last - $start" 3)"
}

# --- rounds -----------------------------------------------------------------------------------

graph="[0:a]asplit=2[fa][aa];\
[fa]showfreqs=s=1280x310:r=30:mode=bar:fscale=log:ascale=log:win_size=2048:colors=0xA40000[bars];\
[1:v][bars]overlay=0:0:shortest=1,\
drawtext=fontfile=${font}:text='Podcast Title':fontcolor=0xF8B31D:fontsize=48:x=(w-text_w)/2:y=(h-text_h)/2[v]"
filter_graph=("${ff[@]}" -i "$work/in60.wav" -loop 1 -framerate 30 -i "$work/bg720.png"
              -filter_complex "$graph" -map "[v]" -map "[aa]" "${x264[@]}" -pix_fmt yuv420p
              -c:a aac -b:a 192k -ac 1 "$work/b.mp4")

a=() a_linger=() a_total=() a_rss=() c=() b=() p=() d=() a4=() c4=() d4=()
r_ac=() r_ab=() r_pa=() r_ac4=() r_ad=() r_dc=() r_ad4=() r_dc4=()
for round in $(seq "$rounds"); do
  echo "Round $round of $rounds: (a) (c) (b) (p) (d) (a4) (c4) (d4)..."
  in_terminal_with "$work/in60.wav" "$work/a.mp4" --no-preview
  measure "$work/a.mp4" "${in_terminal[@]}"
  a+=("$t_work") a_linger+=("$(calc "$t_wall - $t_work" 3)") a_rss+=("$rss")
  a_total+=("$(summary_field "$work/stdout.txt" 'Total time:' | sed 's/s$//')")
  cp "$work/stdout.txt" "$work/a_stdout.txt"
  yardstick_to "$work/c.mp4"
  measure "$work/c.mp4" "${yardstick[@]}"
  c+=("$t_work")
  measure "$work/b.mp4" "${filter_graph[@]}"
  b+=("$t_work")
  in_terminal_with "$work/in60.wav" "$work/p.mp4"
  measure "$work/p.mp4" "${in_terminal[@]}"
  p+=("$t_work")
  yardstick_to "$work/d.mp4"
  measure_both "$work/d.mp4" "$work/d.m4a"
  d+=("$t_work")
  in_terminal_with "$work/in60.wav" "$work/a4.mp4" --no-preview
  measure "$work/a4.mp4" "${on4[@]}" "${in_terminal[@]}"
  a4+=("$t_work")
  yardstick_to "$work/c4.mp4"
  measure "$work/c4.mp4" "${on4[@]}" "${yardstick[@]}"
  c4+=("$t_work")
  yardstick_to "$work/d4.mp4"
  measure_both "$work/d4.mp4" "$work/d.m4a" "${on4[@]}"
  d4+=("$t_work")
  i=$((round - 1))
  r_ac+=("$(calc "${a[i]} / ${c[i]}" 4)")
  r_ab+=("$(calc "${a[i]} / ${b[i]}" 4)")
  r_pa+=("$(calc "(${p[i]} - ${a[i]}) / ${a[i]} * 100" 4)")
  r_ac4+=("$(calc "${a4[i]} / ${c4[i]}" 4)")
  r_ad+=("$(calc "${a[i]} / ${d[i]}" 4)")
  r_dc+=("$(calc "${d[i]} / ${c[i]}" 4)")
  r_ad4+=("$(calc "${a4[i]} / ${d4[i]}" 4)")
  r_dc4+=("$(calc "${d4[i]} / ${c4[i]}" 4)")
done

# --- memory ---------------------------------------------------------------------------------

echo "Measuring peak memory for 600 s..."
in_terminal_with "$work/in600.wav" "$work/m600.mp4"
measure "$work/m600.mp4" "${in_terminal[@]}"
rss600="$rss"
rss60="$(median "${a_rss[@]}")"

# --- report ---------------------------------------------------------------------------------

load_end="$(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '%-46s %-26s %6s\n' "$1" "$2" "$3"; }
rtf() { calc "$duration / $(median "$@")" 1; }
echo
echo "Input: ${duration} s podcast-like audio, 44.1 kHz mono; ${frames} frames of 1280x720 at 30 fps"
echo "Machine: $(nproc) processors; load average ${load_start} at the start, ${load_end} at the end"
echo "${rounds} rounds; each figure is the median (min–max) over them, in seconds of work"
echo "x264 alone reads ${pix_fmt} (${range} range) frames, as the program gives them; its settings are ${settings}"
echo "AAC alone writes ${aac_same} packets"
echo
row "" "median (min–max)" "× real"
row "(a)  program, --no-preview" "$(spread "${a[*]}" 2)" "$(rtf "${a[@]}")"
row "     then its 2 s linger and exit (not work)" "$(spread "${a_linger[*]}" 2)" ""
row "(c)  x264 alone on the program's frames" "$(spread "${c[*]}" 2)" "$(rtf "${c[@]}")"
row "(b)  FFmpeg showfreqs filter graph" "$(spread "${b[*]}" 2)" "$(rtf "${b[@]}")"
row "(p)  program with the preview" "$(spread "${p[*]}" 2)" "$(rtf "${p[@]}")"
row "(d)  x264 alone and AAC alone side by side" "$(spread "${d[*]}" 2)" "$(rtf "${d[@]}")"
row "(a4) program on 4 processors" "$(spread "${a4[*]}" 2)" "$(rtf "${a4[@]}")"
row "(c4) x264 alone on 4 processors" "$(spread "${c4[*]}" 2)" "$(rtf "${c4[@]}")"
row "(d4) both side by side on 4 processors" "$(spread "${d4[*]}" 2)" "$(rtf "${d4[@]}")"
echo
echo "Ratios within each round, median (min–max):"
echo "  a/c   = $(spread "${r_ac[*]}" 3)   all processors   (target ≤ 1.15)"
echo "  a4/c4 = $(spread "${r_ac4[*]}" 3)   4 processors     (target ≤ 1.10)"
echo "  a/b   = $(spread "${r_ab[*]}" 3)   (target ≤ 0.55)"
echo "  a/d   = $(spread "${r_ad[*]}" 3)   the program against its two encodes alone"
echo "  a4/d4 = $(spread "${r_ad4[*]}" 3)   the same on 4 processors"
echo "  d/c   = $(spread "${r_dc[*]}" 3)   what AAC beside x264 costs x264's time on this machine"
echo "  d4/c4 = $(spread "${r_dc4[*]}" 3)   the same on 4 processors"
echo "  preview on: $(spread "${r_pa[*]}" 1) % over --no-preview   (target ≤ 3 %)"
echo "  per frame: program $(calc "$(median "${a[@]}") / $frames * 1000" 2) ms," \
  "x264 alone $(calc "$(median "${c[@]}") / $frames * 1000" 2) ms" \
  "(4 processors: $(calc "$(median "${a4[@]}") / $frames * 1000" 2) ms," \
  "$(calc "$(median "${c4[@]}") / $frames * 1000" 2) ms)"
echo
echo "peak memory: 60 s $(calc "$rss60 / 1024" 0) MB, 600 s $(calc "$rss600 / 1024" 0) MB," \
  "difference $(calc "($rss600 - $rss60) / $rss60 * 100" 1) %   (target < 350 MB, within 10 %)"
echo
echo "The program's own account of its runs (a): summary total $(spread "${a_total[*]}" 2) s"
echo "  worker stages over the last run: visualisation $(summary_field "$work/a_stdout.txt" 'Visualisation:')," \
  "video encoding $(summary_field "$work/a_stdout.txt" 'Video encoding:')," \
  "audio $(summary_field "$work/a_stdout.txt" 'Audio encoding:')"

pass2_bench="$build/bench/pass2_bench"
if [ -x "$pass2_bench" ]; then
  echo
  echo "Per-frame cost of the worker's steps on the same input, in ms (pass2_bench):"
  echo "  vis = spectrum, bars and drawing; video = conversion and hand-off to x264's thread (with"
  echo "  any wait for a free slot); audio = reading, queueing for AAC and window slide; rest ="
  echo "  set-up, posts, flush and close; worker = the worker thread's own CPU time, no waits;"
  echo "  x264_ms = x264 alone on the program's frames, in the same process, wall time;"
  echo "  AudioHop = one hop alone; VideoWriteWithWorkerGap = time inside the video write when the"
  echo "  worker spends gap_us between frames (how much of the worker's own work x264 overlaps)"
  status=0
  ORVANE_BENCH_INPUT="$work/in60.wav" ORVANE_BENCH_FRAMES="$work/frames.yuv" "$pass2_bench" \
    >"$work/pass2_bench.out" 2>"$work/pass2_bench.err" || status=$?
  grep -E '^BM_' "$work/pass2_bench.out" | sed -E 's/ +/ /g' >"$work/pass2_bench.txt" || true
  sed 's/^/  /' "$work/pass2_bench.txt"
  if [ "$status" -ne 0 ] || grep -q 'ERROR OCCURRED' "$work/pass2_bench.out"; then
    echo "  pass2_bench did not finish cleanly (exit status $status):"
    { grep 'ERROR OCCURRED' "$work/pass2_bench.out"; tail -n 3 "$work/pass2_bench.err"; } | sed 's/^/    /'
  fi
  counter() { grep -m1 "$1" "$work/pass2_bench.txt" | sed -E "s/.*$2=([0-9.]+).*/\1/"; }
  off_ms="$(counter 'preview:0' frame_ms)" on_ms="$(counter 'preview:1' frame_ms)"
  worker_ms="$(counter 'preview:0' worker_ms)" x264_ms="$(counter 'X264Alone' x264_ms)"
  if [ -n "$off_ms" ] && [ -n "$on_ms" ]; then
    echo "  preview cost measured in-process: $(calc "($on_ms - $off_ms) / $off_ms * 100" 1) % per frame"
  fi
  if [ -n "$worker_ms" ] && [ -n "$x264_ms" ]; then
    echo "  the worker's own time per frame: ${worker_ms} ms; x264 alone: ${x264_ms} ms per frame" \
      "(worker/x264 = $(calc "$worker_ms / $x264_ms" 2), below 1 to keep pace)"
  fi
fi
