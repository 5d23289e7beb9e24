#!/usr/bin/env bash
# End-to-end speed and memory of the whole program, against FFmpeg doing a comparable job.
#
#   bash bench/e2e.sh [build-dir]        (default: build/, built with scripts/build.sh if missing)
#
# On one 60 s podcast-like input (speech and music, made with espeak-ng and ffmpeg) it times
#   (a) the program with --no-preview;
#   (b) an FFmpeg filter graph: showfreqs bars over a background picture, a drawtext title, the
#       same seven x264 settings, AAC 192k mono;
#   (c) x264 alone, encoding the program's own frames (its output decoded to raw yuv420p);
# and prints each one's real-time factor and the ratios a/b and a/c; then the preview's cost
# (preview on against --no-preview), peak memory for 60 s and 600 s inputs, and where the
# worker's time per frame goes (the program's stage totals and the pass-2 micro-benchmark).
#
# Each timing is the best of REPEAT runs (default 3). The program's view stays on screen for
# 2 s after a successful run before it quits by itself; that linger is taken off its wall time
# (the program's own "Total time" is printed beside it as a cross-check).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
prog="$build/orvane-visualiser"
repeat="${REPEAT:-3}"
linger=2.0

if [ ! -x "$prog" ]; then
  (cd "$root" && bash scripts/build.sh)
fi
for tool in ffmpeg ffprobe espeak-ng /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (run scripts/setup.sh)" >&2; exit 1; }
done

scratch="${TMPDIR:-/tmp}"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm; fi
work="$(mktemp -d "$scratch/orvane-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
x264=(-c:v libx264 -crf 24 -preset veryfast -tune animation -profile:v main -refs 1 -bf 1
      -subq 4 -g 60 -pix_fmt yuv420p)
font="$(fc-match -f '%{file}' 'Manrope:style=Regular' 2>/dev/null || true)"
[ -f "$font" ] || font=/usr/share/fonts/truetype/manrope/Manrope-Regular.ttf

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

# Runs a command under /usr/bin/time; sets $wall (seconds) and $rss (kB) of that run.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" </dev/null >"$work/stdout.txt" 2>"$work/stderr.txt" || {
    echo "failed: $*" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  }
  read -r wall rss <"$work/time.txt"
}

# Best wall time of $repeat runs of a command; sets $best.
best_of() {
  best=""
  for _ in $(seq "$repeat"); do
    measure "$@"
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN{exit !(a<b)}'; then best="$wall"; fi
  done
}

calc() { awk "BEGIN{printf \"%.${2:-2}f\", $1}"; }

# The program's own figures from the summary it leaves on standard output.
summary_field() {
  sed 's/\x1b\[[0-9;]*m//g' "$work/stdout.txt" | grep -m1 "$1" | sed "s/.*$1 *//; s/ *│.*//; s/).*/)/; s/  */ /g" || true
}

# --- (a) the program ------------------------------------------------------------------------

# Runs with and without the preview alternate, so that a drift in the machine's load does not
# land on one side only.
echo "Timing (a) the program with --no-preview, and with the preview on..."
a_wall="" p_wall=""
for _ in $(seq "$repeat"); do
  measure "$prog" "$work/in60.wav" "$work/a.mp4" --no-preview
  cp "$work/stdout.txt" "$work/a_stdout.txt"
  if [ -z "$a_wall" ] || awk -v a="$wall" -v b="$a_wall" 'BEGIN{exit !(a<b)}'; then a_wall="$wall"; fi
  measure "$prog" "$work/in60.wav" "$work/a_preview.mp4"
  if [ -z "$p_wall" ] || awk -v a="$wall" -v b="$p_wall" 'BEGIN{exit !(a<b)}'; then p_wall="$wall"; fi
done
cp "$work/a_stdout.txt" "$work/stdout.txt"
a_time="$(calc "$a_wall - $linger")"
p_time="$(calc "$p_wall - $linger")"
a_total="$(summary_field 'Total time:')"
stage_vis="$(summary_field 'Visualisation:')"
stage_video="$(summary_field 'Video encoding:')"
stage_audio="$(summary_field 'Audio encoding:')"
frames="$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$work/a.mp4")"

# --- (b) the FFmpeg filter graph -----------------------------------------------------------

echo "Timing (b) the FFmpeg filter graph..."
graph="[0:a]asplit=2[fa][aa];\
[fa]showfreqs=s=1280x310:r=30:mode=bar:fscale=log:ascale=log:win_size=2048:colors=0xA40000[bars];\
[1:v][bars]overlay=0:0:shortest=1,\
drawtext=fontfile=${font}:text='Podcast Title':fontcolor=0xF8B31D:fontsize=48:x=(w-text_w)/2:y=(h-text_h)/2[v]"
best_of "${ff[@]}" -i "$work/in60.wav" -loop 1 -framerate 30 -i "$work/bg720.png" \
  -filter_complex "$graph" -map "[v]" -map "[aa]" "${x264[@]}" -c:a aac -b:a 192k -ac 1 \
  "$work/b.mp4"
b_time="$best"

# --- (c) x264 alone on the program's frames --------------------------------------------------

echo "Timing (c) x264 alone on the program's own frames..."
"${ff[@]}" -i "$work/a.mp4" -f rawvideo -pix_fmt yuv420p "$work/frames.yuv"
best_of "${ff[@]}" -f rawvideo -pix_fmt yuv420p -s 1280x720 -r 30 -i "$work/frames.yuv" \
  "${x264[@]}" -an "$work/c.mp4"
c_time="$best"
rm -f "$work/frames.yuv"

# --- memory ---------------------------------------------------------------------------------

echo "Measuring peak memory (60 s and 600 s)..."
measure "$prog" "$work/in60.wav" "$work/m60.mp4"
rss60="$rss"
measure "$prog" "$work/in600.wav" "$work/m600.mp4"
rss600="$rss"

# --- report ---------------------------------------------------------------------------------

rtf() { calc "$duration / $1" 1; }
echo
echo "Input: ${duration} s podcast-like audio, 44.1 kHz mono; ${frames} frames of 1280x720 at 30 fps"
echo "Machine: $(nproc) processors; best of ${repeat} runs"
echo
printf '%-44s %8s %8s\n' "" "seconds" "× real"
printf '%-44s %8s %8s\n' "(a) program, --no-preview" "$a_time" "$(rtf "$a_time")"
printf '%-44s %8s %8s\n' "(b) FFmpeg showfreqs filter graph" "$b_time" "$(rtf "$b_time")"
printf '%-44s %8s %8s\n' "(c) x264 alone on the program's frames" "$c_time" "$(rtf "$c_time")"
echo
echo "a/b = $(calc "$a_time / $b_time")   (target ≤ 0.55)"
echo "a/c = $(calc "$a_time / $c_time")   (target ≤ 1.70)"
echo "preview on: ${p_time} s, $(calc "($p_time - $a_time) / $a_time * 100" 1) % over --no-preview   (target ≤ 3 %)"
echo
echo "peak memory: 60 s $(calc "$rss60 / 1024" 0) MB, 600 s $(calc "$rss600 / 1024" 0) MB," \
  "difference $(calc "($rss600 - $rss60) / $rss60 * 100" 1) %   (target < 350 MB, within 10 %)"
echo
echo "The program's own account of its last run (a): summary total ${a_total:-?}" \
  "(best wall ${a_wall} s less the ${linger} s linger)"
echo "  worker stages over the run: visualisation ${stage_vis:-?}, video encoding ${stage_video:-?}," \
  "audio ${stage_audio:-?}"

pass2_bench="$build/bench/pass2_bench"
if [ -x "$pass2_bench" ]; then
  echo
  echo "Per-frame cost of the worker's steps on the same input, in ms (pass2_bench):"
  echo "  vis = spectrum, bars and drawing; video = conversion and x264 calls;"
  echo "  audio = reading, AAC encoding and window slide; rest = set-up, posts, flush and close;"
  echo "  AudioHop = one hop alone; VideoWriteWithWorkerGap = time inside the video write when the"
  echo "  worker spends gap_us between frames (how much of the worker's own work x264 overlaps)"
  ORVANE_BENCH_INPUT="$work/in60.wav" "$pass2_bench" 2>/dev/null | grep -E '^BM_' |
    sed -E 's/ +/ /g' >"$work/pass2_bench.txt" || true
  sed 's/^/  /' "$work/pass2_bench.txt"
  frame_ms() { grep "preview:$1" "$work/pass2_bench.txt" | sed -E 's/.*frame_ms=([0-9.]+).*/\1/'; }
  off_ms="$(frame_ms 0)" on_ms="$(frame_ms 1)"
  if [ -n "$off_ms" ] && [ -n "$on_ms" ]; then
    echo "  preview cost measured in-process: $(calc "($on_ms - $off_ms) / $off_ms * 100" 1) % per frame"
  fi
fi
