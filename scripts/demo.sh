#!/usr/bin/env bash
# The program's main job from scratch: installs what is needed, builds, makes a short demo
# episode (speech over a soft music bed, or tones and noise when no speech synthesiser is
# there), renders its video and thumbnail, and says where they are.
#
#   bash scripts/demo.sh [--seconds N] [any further options for the program]
set -euo pipefail
cd "$(dirname "$0")/.."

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

./build/orvane-visualiser "$audio" "$video" --title "Demo Episode" --episode 1 "$@"

echo
echo "Video:     $video"
echo "Thumbnail: $thumbnail"
