#!/usr/bin/env bash
# Runs scripts/setup.sh against stand-ins for id, dpkg-query, apt-get and sudo, found
# first (and, apart from bash and grep, only) on PATH, one case per row of the table below. The
# stand-ins log their calls; each case checks the status, the output and the order of the
# update, install and sudo calls.
#
#   bash tests/scripts/setup_test.sh <scripts/setup.sh>
# The stand-ins' bodies below are quoted as they are, to expand when they run:
# shellcheck disable=SC2016
set -uo pipefail

script="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The stand-ins. STUB_UID is the user id that id reports (sudo sets it to 0 for its command);
# STUB_MISSING the packages dpkg-query calls missing ("all" for every one); the file
# $STUB_STATE/lists holds the package lists' state: none (empty), fresh, or moved
# (candidates that the mirror no longer serves, so the install fails until an update);
# STUB_APT is ok, broken (every install fails) or offline (every update fails); STUB_SUDO is
# accept or refuse. Every apt and sudo call is logged as "<uid> <command> <arguments>".
bin="$scratch/bin"
mkdir -p "$bin"
stub() {
  printf '#!%s\n%s\n' "$BASH" "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
stub id '[ "${1:-}" = -u ] && echo "$STUB_UID"'
stub dpkg-query '
pkg="${!#}"
if [ "$STUB_MISSING" = all ] || [[ " $STUB_MISSING " == *" $pkg "* ]]; then
  echo "dpkg-query: no packages found matching $pkg" >&2
  exit 1
fi
printf "install ok installed"'
stub apt-get '
echo "$STUB_UID apt-get $* DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}" >>"$STUB_LOG"
read -r lists <"$STUB_STATE/lists"
case "$1" in
  update)
    if [ "$STUB_APT" = offline ]; then
      echo "E: Failed to fetch http://mirror.invalid/InRelease" >&2
      exit 100
    fi
    echo fresh >"$STUB_STATE/lists"
    echo "Reading package lists... Done" ;;
  install)
    shift 3
    if [ "$lists" = none ]; then
      for p in "$@"; do echo "E: Unable to locate package $p" >&2; done
      exit 100
    elif [ "$lists" = moved ]; then
      for p in "$@"; do echo "E: Failed to fetch http://mirror.invalid/$p.deb  404  Not Found" >&2; done
      exit 100
    elif [ "$STUB_APT" = broken ]; then
      echo "E: Sub-process /usr/bin/dpkg returned an error code (1)" >&2
      exit 100
    fi
    for p in "$@"; do echo "Setting up $p ..."; done ;;
esac'
sudo_stub='
echo "$STUB_UID sudo" >>"$STUB_LOG"
if [ "$STUB_SUDO" = refuse ]; then
  echo "Sorry, user nobody may not run sudo on this host." >&2
  exit 1
fi
export STUB_UID=0
exec "$@"'

# The only real commands the script may find: bash and grep.
tools="$scratch/tools"
mkdir -p "$tools"
ln -s "$(command -v bash)" "$tools/bash"
ln -s "$(command -v grep)" "$tools/grep"

# sudo: none (not installed), refuse or accept. missing: the packages that are not installed,
# comma-separated, "-" for none, "all" for every one. lists and apt: as above. status: 0 or
# fail (any other). calls: the update, install and sudo calls in order, "-" for no apt or sudo
# call at all. output: quiet (nothing on either stream), oneline (one line, which says to run
# as root or install sudo), noerrors (no "E:" line from apt) or any.
cases="
# name                          uid   sudo    missing     lists  apt      status  calls                   output
all-installed-user              1000  accept  -           fresh  ok       0       -                       quiet
all-installed-root              0     none    -           none   offline  0       -                       quiet
root-empty-lists                0     none    cmake,tmux  none   ok       0       update,install          noerrors
root-fresh-lists                0     none    cmake,tmux  fresh  ok       0       update,install          noerrors
root-lists-name-dropped-files   0     none    tmux        moved  ok       0       update,install          noerrors
root-install-fails              0     none    tmux        fresh  broken   fail    update,install          any
root-offline                    0     none    tmux        none   offline  fail    update                  any
user-without-sudo               1000  none    cmake,tmux  none   ok       fail    -                       oneline
user-without-sudo-all-missing   1000  none    all         none   ok       fail    -                       oneline
user-sudo-refuses               1000  refuse  tmux        none   ok       fail    sudo                    any
user-sudo-accepts               1000  accept  cmake,tmux  none   ok       0       sudo,update,install     noerrors
"

failures=0
count=0
while read -r name uid sudo missing lists apt status calls output; do
  if [ -z "$name" ] || [ "${name:0:1}" = "#" ]; then continue; fi
  count=$((count + 1))
  dir="$scratch/$name"
  mkdir -p "$dir/state"
  echo "$lists" >"$dir/state/lists"
  : >"$dir/log"
  rm -f "$bin/sudo"
  if [ "$sudo" != none ]; then stub sudo "$sudo_stub"; fi
  missing_words="${missing//,/ }"
  if [ "$missing" = "-" ]; then missing_words=""; fi

  env -i PATH="$bin:$tools" HOME="$dir" STUB_UID="$uid" STUB_MISSING="$missing_words" \
    STUB_STATE="$dir/state" STUB_LOG="$dir/log" STUB_APT="$apt" STUB_SUDO="$sudo" \
    "$BASH" "$script" >"$dir/stdout" 2>"$dir/stderr"
  got_status=$?

  problems=()
  if [ "$status" = 0 ] && [ "$got_status" -ne 0 ]; then
    problems+=("status $got_status, expected 0")
  elif [ "$status" = fail ] && [ "$got_status" -eq 0 ]; then
    problems+=("status 0, expected a failure")
  fi

  # The calls in order; every apt-get call runs as root, with the frontend and flags kept, and
  # installs exactly the missing packages.
  seq=()
  while read -r call_uid command verb rest; do
    [ -n "${call_uid:-}" ] || continue
    if [ "$command" = sudo ]; then seq+=(sudo); continue; fi
    [ "$command" = apt-get ] || continue
    if [ "$call_uid" != 0 ]; then problems+=("apt-get $verb ran as user $call_uid"); fi
    seq+=("$verb")
    case "$verb" in
      update) expected_rest="DEBIAN_FRONTEND=noninteractive" ;;
      install)
        expected_rest="-y --no-install-recommends $missing_words DEBIAN_FRONTEND=noninteractive" ;;
      *) expected_rest="?" ;;
    esac
    if [ "$rest" != "$expected_rest" ]; then
      problems+=("apt-get $verb called with '$rest', expected '$expected_rest'")
    fi
  done <"$dir/log"
  got_calls="$(IFS=,; echo "${seq[*]:-}")"
  if [ "$calls" = "-" ]; then
    if [ -s "$dir/log" ]; then problems+=("expected no apt or sudo call, got: $(tr '\n' ';' <"$dir/log")"); fi
  elif [ "$got_calls" != "$calls" ]; then
    problems+=("calls '$got_calls', expected '$calls'")
  fi

  all_output="$(cat "$dir/stdout" "$dir/stderr")"
  case "$output" in
    quiet)
      if [ -n "$all_output" ]; then problems+=("expected no output, got: $all_output"); fi ;;
    oneline)
      lines="$(cat "$dir/stdout" "$dir/stderr" | wc -l)"
      if [ "$lines" -ne 1 ] || ! grep -q 'as root, or install sudo' <<<"$all_output" \
        || ! grep -q 'scripts/setup.sh' <<<"$all_output"; then
        problems+=("expected one line saying to run as root or install sudo, got: $all_output")
      fi
      first="${missing_words%% *}"
      if [ "$missing" != all ] && ! grep -q -- "$first" <<<"$all_output"; then
        problems+=("the line does not name the missing $first")
      fi ;;
    noerrors)
      if grep -q '^E:' <<<"$all_output"; then problems+=("apt errors in the output: $all_output"); fi ;;
  esac

  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name"
  else
    failures=$((failures + 1))
    echo "FAIL $name"
    printf '     %s\n' "${problems[@]}"
  fi
done <<<"$cases"

echo "setup_test: $count cases, $failures failing"
[ "$failures" -eq 0 ]
