#!/usr/bin/env bash
# The program's main job from scratch: installs what is needed, builds, makes a short demo
# episode (speech over a soft music bed, or tones and noise when no speech synthesiser is
# there), renders its video and thumbnail, and says where they are, as absolute paths. Only a
# finished video is announced; a render that fails or is stopped (q in the live view) ends with
# a non-zero status. Further options go to the program; one that makes it print something and
# end without a render (--help, --version, --probe) ends the demo there, with status 0.
#
#   bash scripts/demo.sh [--seconds N] [any further options for the program]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

seconds=20
if [ "${1:-}" = "--seconds" ]; then
  seconds="$2"
  shift 2
fi

bash scripts/setup.sh
bash scripts/build.sh

out="build/demo"
mkdir -p "$out"
audio="$out/demo-episode.wav"
video="$out/demo-episode.mp4"
thumbnail="$out/demo-episode.png"
# An earlier run's outputs go first, so that whatever is found after this run is its own.
rm -f "$video" "$thumbnail"

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
# A music bed: a slow chord with a pulse, plus a little noise.
bed="sine=f=110:d=${seconds}[a];sine=f=220:d=${seconds}[b];sine=f=330:d=${seconds}[c];"
bed+="anoisesrc=d=${seconds}:a=0.03:c=pink[n];"
bed+="[a][b][c][n]amix=inputs=4:normalize=0,volume=0.25,tremolo=f=2:d=0.6[bed]"

if command -v espeak-ng >/dev/null 2>&1; then
  speech="$out/demo-speech.wav"
  espeak-ng -s 150 -w "$speech" \
    "Welcome to the demo episode. This programme turns a podcast into a video, with spectrum \
bars that follow every word. Speech rises and falls, the music bed keeps going underneath, \
and each bar moves on its own spring. Thanks for listening, and see you next time."
  "${ff[@]}" -i "$speech" -filter_complex \
    "${bed};[0:a]aresample=44100,apad[s];[s][bed]amix=inputs=2:duration=shortest:normalize=0" \
    -t "$seconds" -ac 1 -ar 44100 "$audio"
  rm -f "$speech"
else
  "${ff[@]}" -filter_complex "${bed}" -map "[bed]" -ac 1 -ar 44100 "$audio"
fi

# A finished MP4 reads whole: the index, which is written last, names a video stream as long as
# the audio to within a few frames. A render stopped by q leaves a file without that index.
finished() {
  local video_length audio_length
  video_length="$(ffprobe -v error -select_streams v:0 -show_entries stream=duration \
    -of default=noprint_wrappers=1:nokey=1 "$video" 2>/dev/null)" || return 1
  audio_length="$(ffprobe -v error -show_entries format=duration \
    -of default=noprint_wrappers=1:nokey=1 "$audio" 2>/dev/null)" || return 1
  awk -v v="$video_length" -v a="$audio_length" \
    'BEGIN { exit !(v ~ /^[0-9.]+$/ && a ~ /^[0-9.]+$/ && v + 0.1 >= a) }'
}

status=0
./build/orvane-visualiser "$audio" "$video" --title "Demo Episode" --episode 1 "$@" || status=$?

# The help, the version and the encoder probe end with status 0 before any file is written.
if [ "$status" -eq 0 ] && [ ! -e "$video" ] && [ ! -e "$thumbnail" ]; then
  exit 0
fi
if [ "$status" -ne 0 ]; then
  echo "demo: no video was made (orvane-visualiser ended with status $status)" >&2
  exit "$status"
fi
if ! finished || [ ! -s "$thumbnail" ]; then
  echo "demo: no video was made: the render was stopped before the end" >&2
  exit 1
fi

echo
echo "Video:     $root/$video"
echo "Thumbnail: $root/$thumbnail"
