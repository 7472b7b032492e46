#!/usr/bin/env bash
# tools/demo.sh [--family s|x|c|serial-boot] [file]
#
# The demo behind ./build.sh run: a registry of its own in a fresh folder,
# one module family's simulated peers (the S family unless --family names
# another), a path to them and a sample file, then the download tool. With a
# display the tool opens, the engineer loads the file and presses Start and
# the peers' verdicts come to the terminal; without one (or with one that
# does not answer) the download runs by itself, the simulated peer's verdict is printed and the exit status is 1
# when the peer took nothing or the tool reported a failure (a warning or
# error box, or an exit status other than 0), the reason said.
set -euo pipefail
# A file or build folder named relative to the caller's folder is taken from
# there, although the script works in the checkout.
caller=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'EOF'
usage: tools/demo.sh [--family s|x|c|serial-boot] [file]

Starts the simulated peers of one module family (the S family unless --family
names another) with a registry of their own in a fresh folder, then the
download tool on them; the peers end with the demo.
  With a display that answers, the tool opens: load the family's sample and
  press Start; the peers' verdicts appear in this terminal.
  Without one (no DISPLAY or WAYLAND_DISPLAY, or one that does not answer)
  the tool downloads the family's sample, or file, by itself; the exit status
  is 1 when the simulated peer took nothing or the tool reported a failure.
  file           the firmware file of the run without a display (a relative
                 name is taken from the current folder)
  ZYM_BUILD_DIR  the build folder (default: build/ of the checkout)
EOF
}

demo_family=s
file=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help)
      usage
      exit 0
      ;;
    --family)
      if [ $# -lt 2 ]; then
        usage >&2
        exit 2
      fi
      demo_family=$2
      shift 2
      ;;
    -*)
      echo "tools/demo.sh: unknown option $1" >&2
      usage >&2
      exit 2
      ;;
    *)
      if [ -n "$file" ]; then
        echo "tools/demo.sh: one file at most ($file, $1)" >&2
        usage >&2
        exit 2
      fi
      file=$1
      shift
      ;;
  esac
done
case "$demo_family" in
  s|x|c|serial-boot) ;;
  *)
    echo "tools/demo.sh: no family \"$demo_family\"" >&2
    usage >&2
    exit 2
    ;;
esac
case "$file" in
  ""|/*) ;;
  *) file=$caller/$file ;;
esac
build=${ZYM_BUILD_DIR:-$root/build}
case "$build" in
  /*) ;;
  *) build=$caller/$build ;;
esac
cd "$root"

if [ ! -x "$build/bin/trelvo" ] || [ ! -x "$build/bin/zymsim" ]; then
  echo "The download tool or zymsim is not built yet in $build; the demo has nothing to show." >&2
  exit 1
fi

# Everything of this run (hives, application data, peer logs) lives in a
# fresh folder, so two demos never share a hive, and their peers take fresh
# pseudo-terminals and free ports.
demo=$(mktemp -d "${TMPDIR:-/tmp}/zym-demo.XXXXXX")
export ZYM_REGISTRY_MACHINE=$demo/machine.reg
export ZYM_REGISTRY_USER=$demo/user.reg
export ZYM_APPDATA=$demo/appdata
export ZYM_NET_INTERFACES=127.0.0.1/8
export ZYM_NET_BROADCAST=127.255.255.255
export ZYM_NET_LOOPBACK_ONLY=1
mkdir -p "$ZYM_APPDATA"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT
mkdir -m 700 "$demo/runtime"

# A display that is set need not answer (an ssh session without forwarding,
# a display server that has gone), and Qt aborts a tool that cannot reach
# its display. The tool itself tells: unattended (ZYM_SCREENSHOT) and given
# two files, it connects to the display as every start does, writes its
# "illegal parameter" box to stderr and ends with status 0 without opening a
# window; it aborts when it cannot connect, and the time-out ends the check
# on a display that takes the connection and never answers.
headless=1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # Qt wants a private runtime folder; without one it makes its own in the
  # temporary folder and leaves it there.
  # (In a subshell that waits for it: the shell's own "Aborted" goes with the
  # tool's output.)
  if (XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$demo/runtime} ZYM_SCREENSHOT=/dev/null \
        timeout 10 "$build/bin/trelvo" display-check display-check
      exit $?) >/dev/null 2>&1; then
    headless=0
  else
    display="${WAYLAND_DISPLAY:+WAYLAND_DISPLAY=$WAYLAND_DISPLAY }${DISPLAY:+DISPLAY=$DISPLAY}"
    echo "Demo: the display (${display% }) does not answer; the demo runs without one."
  fi
fi
if [ "$headless" -eq 1 ] && [ -n "$file" ] && [ ! -f "$file" ]; then
  echo "No file $file to download; see the README." >&2
  exit 1
fi

# The machine hive lists what was built; the peers map their COM names into
# it as they start, and the family's paths are added after them.
cmake -DOUT="$ZYM_REGISTRY_MACHINE" -DLIBDIR="$build/lib" -DBINDIR="$build/bin" \
      -DREGISTERED="$build/registered.cmake" -P cmake/make_hive.cmake

# Helpers for the peer scripts.
# demo_start NAME ARGS...: starts "zymsim NAME ARGS..." with its output in
# $demo/NAME.log; its process id is left in $demo_pid.
demo_start() {
  local name=$1
  shift
  "$build/bin/zymsim" "$name" "$@" > "$demo/$name.log" 2>&1 &
  demo_pid=$!
  pids+=("$demo_pid")
}
# demo_wait_for FILE PATTERN [SECONDS [PID]]: waits until a line of FILE
# matches PATTERN (grep -E); prints that line. Gives up early once process
# PID has ended without writing it.
demo_wait_for() {
  local file=$1 pattern=$2 tenths=$(( ${3:-5} * 10 )) pid=${4:-} i line ended=0
  for (( i = 0; i < tenths; i++ )); do
    [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || ended=1
    line=$(grep -E -- "$pattern" "$file" 2>/dev/null | tail -n 1 || true)
    if [ -n "$line" ]; then
      printf '%s\n' "$line"
      return 0
    fi
    [ "$ended" -eq 0 ] || return 1
    sleep 0.1
  done
  return 1
}
# demo_peer_failed NAME WHAT: says that the simulated peer NAME (WHAT) did not
# start, with its output, and ends the demo before the tool runs.
demo_peer_failed() {
  echo "Demo: the $2 did not start; the demo ends here:" >&2
  sed 's/^/  /' "$demo/$1.log" >&2
  exit 1
}
# demo_serial_peer NAME COMn STARTED "USER NAME" [SLOT,TIMEOUT]: starts
# "zymsim NAME COMn", waits for its line matching STARTED (it has mapped COMn
# into the demo's hive by then) and adds serial path n on COMn through the
# serial provider; the gateway slot and time-out bytes default to 01,02.
demo_serial_peer() {
  local name=$1 com=$2 started=$3 user=$4 slot=${5:-01,02}
  local n=${com#COM}
  demo_start "$name" "$com"
  demo_wait_for "$demo/$name.log" "$started" 10 "$demo_pid" >/dev/null ||
    demo_peer_failed "$name" "simulated peer $name"
  cat >> "$demo/extra.reg" <<REG

[HKEY_LOCAL_MACHINE\SOFTWARE\ZYM\Transport Providers\Paths\Serial\\${n}]
"User Name"="$user"
"Transport provider"="serialpath.dll"
"Configuration"=hex:08,00,$(printf '%02x' "$n"),00,$slot,00,00
REG
}
# demo_peer_verdict NAME PATTERN LABEL [SECONDS]: waits for the peer's
# verdict line matching PATTERN in $demo/NAME.log and prints it after LABEL;
# fails, saying so, when none comes. The line is left in $demo_line.
demo_peer_verdict() {
  local name=$1 pattern=$2 label=$3
  if ! demo_line=$(demo_wait_for "$demo/$name.log" "$pattern" "${4:-5}"); then
    echo "$label: no firmware received."
    return 1
  fi
  echo "$label: ${demo_line#"$name": }"
}
# demo_user INTERFACE-LIBRARY PATH-ID FOLDER: the engineer's settings, as
# Change Interface, Change Path and the Load dialog leave them.
demo_user() {
  cat > "$ZYM_REGISTRY_USER" <<REG
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\software\ZYM\Trelvo]
"LastInterface"="$1"
"PathId"=dword:$(printf '%08x' "$2")
"EraseDelayTime"=dword:000007d0
"LastDir"="$3"
REG
}

# Each script in tools/demo.d/ serves one family ($demo_family): it starts
# the simulated peers, adds path keys to $demo/extra.reg, writes the user's
# settings, sets demo_file (the sample), optionally demo_engineer (the
# answers of tools' demo-engineer for the headless run, when the family's
# plug-in asks before a download) and defines a demo_verdict_* function that
# reports what the peer made of the download.
: > "$demo/extra.reg"
demo_file=""
demo_engineer=()
for s in tools/demo.d/*.sh; do
  [ -e "$s" ] && source "$s"
done
cat "$demo/extra.reg" >> "$ZYM_REGISTRY_MACHINE"

if [ "$headless" -eq 0 ]; then
  # The engineer drives the tool; what the simulated peers say about each
  # download (their verdict lines, "NAME: ...") comes to this terminal as it
  # is written, since their logs go with the demo's folder.
  echo "Demo: the simulated peers' verdicts appear here; close the tool to end the demo."
  tail -q -n 0 -F "$demo"/*.log 2>/dev/null > >(grep --line-buffered -E '^[[:alnum:]-]+: ') &
  pids+=("$!")
  "$build/bin/trelvo"
  exit 0
fi

# No display: the download runs by itself. The tool's own AutoStart setting
# starts it as soon as the file is loaded.
printf '"AutoStart"=dword:00000001\n' >> "$ZYM_REGISTRY_USER"
file=${file:-$demo_file}
if [ -z "$file" ] || [ ! -e "$file" ]; then
  echo "No sample file for family $demo_family (${file:-none}); see the README." >&2
  exit 1
fi
tool_status=0
if [ ${#demo_engineer[@]} -gt 0 ]; then
  if [ ! -x "$build/tools/demo-engineer" ]; then
    echo "$build/tools/demo-engineer is not built; the family $demo_family cannot download without a display." >&2
    exit 1
  fi
  echo "No display: downloading $file (AutoStart), the dialogs answered: ${demo_engineer[*]}"
  "$build/tools/demo-engineer" "${demo_engineer[@]}" "$file" 2>&1 | tee "$demo/trelvo.log" || tool_status=${PIPESTATUS[0]}
else
  # The screenshot is taken once the download has ended: the window then
  # shows the file (title, CRC, checksum, listing) with the progress bar and
  # the status line at rest again, as after every download.
  screenshot=$build/demo-screenshot.png
  [ "$demo_family" = s ] || screenshot=$build/demo-screenshot-$demo_family.png
  echo "No display: downloading $file offscreen (AutoStart); the window after the download goes to $screenshot"
  rm -f "$screenshot"
  # Qt wants a private runtime folder; without one it makes its own in the
  # temporary folder and leaves it there.
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$demo/runtime}
  QT_QPA_PLATFORM=offscreen ZYM_SCREENSHOT=$screenshot \
    "$build/bin/trelvo" "$file" 2>&1 | tee "$demo/trelvo.log" || tool_status=${PIPESTATUS[0]}
fi
final=$(sed -n 's/^trelvo status: //p' "$demo/trelvo.log" | tail -n 1)
echo "Final status: ${final:-(none)}"

verdicts=$(compgen -A function demo_verdict_ || true)
if [ -z "$verdicts" ]; then
  echo "No simulated peer reports a verdict: the download cannot be judged." >&2
  exit 1
fi
# A download is done when the peer took the firmware and the tool says so
# too: a peer can take every file while the tool fails after it (a gateway
# that stays quiet after its reboot).
peer_failed=0
for v in $verdicts; do
  "$v" || peer_failed=1
done
tool_failed=0
tool_boxes=$(grep -E '^trelvo: (warning|error): ' "$demo/trelvo.log" || true)
if [ -n "$tool_boxes" ]; then
  tool_failed=1
  echo "The tool reported a failure:"
  printf '%s\n' "$tool_boxes" | sed 's/^/  /'
elif [ "$tool_status" -ne 0 ]; then
  tool_failed=1
  echo "The tool ended with status $tool_status."
fi
if [ "$peer_failed" -eq 0 ] && [ "$tool_failed" -eq 0 ]; then
  echo "Demo download: done."
  exit 0
fi
why=()
[ "$tool_failed" -eq 0 ] || why+=("the tool reported a failure")
[ "$peer_failed" -eq 0 ] || why+=("the simulated peer did not accept the firmware")
if [ ${#why[@]} -eq 2 ]; then
  echo "Demo download: FAILED (${why[0]} and ${why[1]})." >&2
else
  echo "Demo download: FAILED (${why[0]})." >&2
fi
exit 1
