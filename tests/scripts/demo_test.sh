#!/usr/bin/env bash
# Runs scripts/demo.sh in a copy of the repository's layout whose setup.sh and build.sh do
# nothing and whose build/orvane-visualiser is a stand-in that ends a run as the table below
# tells it: with a finished video, with one cut off as q leaves it, with only the thumbnail,
# with a video shorter than the audio, with help and no files, with a parse error, or with a
# failure. The demo makes its audio with the real ffmpeg and checks the video with the real
# ffprobe. Every case starts with a finished video and thumbnail from an earlier run in place,
# and runs the demo from another directory, where the paths it prints must lead to its files.
#
#   bash tests/scripts/demo_test.sh <scripts/demo.sh>
set -uo pipefail

for tool in ffmpeg ffprobe; do
  if ! command -v "$tool" >/dev/null; then
    echo "demo_test: $tool not found (scripts/setup.sh installs it)"
    exit 77
  fi
done

demo="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
fixtures="$scratch/fixtures"
mkdir -p "$fixtures"
# Videos as the program makes them, 2 s (the demo's audio below) and 1 s long, a cut-off copy
# of the longer one, and a picture.
for length in 2 1; do
  "${ff[@]}" -f lavfi -i "color=c=navy:s=160x90:r=30:d=$length" -f lavfi -i "sine=d=$length" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac "$fixtures/video-$length.mp4" || exit 1
done
head -c "$(($(stat -c %s "$fixtures/video-2.mp4") / 2))" "$fixtures/video-2.mp4" \
  >"$fixtures/cut-off.mp4"
"${ff[@]}" -f lavfi -i "color=c=navy:s=160x90" -frames:v 1 "$fixtures/picture.png" || exit 1

repo="$scratch/repo"
mkdir -p "$repo/scripts" "$repo/build/demo" "$scratch/elsewhere"
cp "$demo" "$repo/scripts/demo.sh"
printf '#!/bin/sh\nexit 0\n' >"$repo/scripts/setup.sh"
printf '#!/bin/sh\nexit 0\n' >"$repo/scripts/build.sh"
# The stand-in: arguments as the program gets them (audio, video, then options); STUB_END says
# how the run ends.
cat >"$repo/build/orvane-visualiser" <<'STUB'
#!/usr/bin/env bash
printf '%s\n' "$@" >"$STUB_ARGS"
video="$2"
thumbnail="${video%.mp4}.png"
case "$STUB_END" in
  finished) cp "$STUB_FIXTURES/picture.png" "$thumbnail"; cp "$STUB_FIXTURES/video-2.mp4" "$video" ;;
  stopped) cp "$STUB_FIXTURES/picture.png" "$thumbnail"; cp "$STUB_FIXTURES/cut-off.mp4" "$video" ;;
  stopped-early) cp "$STUB_FIXTURES/picture.png" "$thumbnail" ;;
  short) cp "$STUB_FIXTURES/picture.png" "$thumbnail"; cp "$STUB_FIXTURES/video-1.mp4" "$video" ;;
  help) echo "Usage:"; echo "  orvane-visualiser [<input> [<output>]] [flags]" ;;
  parse-error) echo "Usage:"; echo "orvane-visualiser: error: The following argument was not expected: --bogus" >&2; exit 80 ;;
  failed) cp "$STUB_FIXTURES/picture.png" "$thumbnail"; echo "error: encoding failed" >&2; exit 1 ;;
esac
exit 0
STUB
chmod +x "$repo/build/orvane-visualiser"

# args: the demo's arguments; end: how the stand-in ends; status: the demo's expected status;
# paths: whether the Video: and Thumbnail: lines are expected; passed: an argument the program
# must have been given, "-" for none.
cases="
# name          | args                  | end           | status | paths | passed
finished        | --seconds 2           | finished      | 0      | yes   | -
finished-extra  | --seconds 2 --no-preview | finished   | 0      | yes   | --no-preview
stopped         | --seconds 2           | stopped       | 1      | no    | -
stopped-early   | --seconds 2           | stopped-early | 1      | no    | -
short-video     | --seconds 2           | short         | 1      | no    | -
help            | --seconds 2 --help    | help          | 0      | no    | --help
parse-error     | --seconds 2 --bogus   | parse-error   | 80     | no    | --bogus
failed          | --seconds 2           | failed        | 1      | no    | -
"

trim() { local s="$1"; s="${s#"${s%%[! ]*}"}"; echo "${s%"${s##*[! ]}"}"; }

failures=0
count=0
while IFS='|' read -r name args end status paths passed; do
  name="$(trim "$name")"
  if [ -z "$name" ] || [ "${name:0:1}" = "#" ]; then continue; fi
  count=$((count + 1))
  read -r -a argv <<<"$args"
  end="$(trim "$end")" status="$(trim "$status")" paths="$(trim "$paths")"
  passed="$(trim "$passed")"
  dir="$scratch/$name"
  mkdir -p "$dir"
  # An earlier run's finished outputs.
  cp "$fixtures/video-2.mp4" "$repo/build/demo/demo-episode.mp4"
  cp "$fixtures/picture.png" "$repo/build/demo/demo-episode.png"
  : >"$dir/args"

  (cd "$scratch/elsewhere" &&
    STUB_END="$end" STUB_FIXTURES="$fixtures" STUB_ARGS="$dir/args" \
      bash ../repo/scripts/demo.sh "${argv[@]}") >"$dir/stdout" 2>"$dir/stderr"
  got_status=$?

  problems=()
  if [ "$got_status" -ne "$status" ]; then problems+=("status $got_status, expected $status"); fi
  video_line="$(grep '^Video: ' "$dir/stdout")"
  thumbnail_line="$(grep '^Thumbnail: ' "$dir/stdout")"
  if [ "$paths" = yes ]; then
    video_path="$(trim "${video_line#Video:}")"
    thumbnail_path="$(trim "${thumbnail_line#Thumbnail:}")"
    (
      cd "$scratch/elsewhere" &&
        cmp -s "$video_path" "$fixtures/video-2.mp4" &&
        cmp -s "$thumbnail_path" "$fixtures/picture.png" &&
        [ "$video_path" -ef "$repo/build/demo/demo-episode.mp4" ] &&
        [ "$thumbnail_path" -ef "$repo/build/demo/demo-episode.png" ]
    ) || problems+=("the printed paths do not lead to the outputs from the caller's directory: '$video_path', '$thumbnail_path'")
  else
    if [ -n "$video_line$thumbnail_line" ]; then problems+=("paths printed: $video_line $thumbnail_line"); fi
    if [ "$status" -ne 0 ] && ! grep -q 'no video was made' "$dir/stderr"; then
      problems+=("no word that no video was made")
    fi
  fi
  if [ "$passed" != "-" ] && ! grep -qxe "$passed" "$dir/args"; then
    problems+=("the program was not given $passed")
  fi

  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name"
  else
    failures=$((failures + 1))
    echo "FAIL $name"
    printf '     %s\n' "${problems[@]}"
    sed 's/^/     stdout: /' "$dir/stdout"
    sed 's/^/     stderr: /' "$dir/stderr"
  fi
done <<<"$cases"

echo "demo_test: $count cases, $failures failing"
[ "$failures" -eq 0 ]
