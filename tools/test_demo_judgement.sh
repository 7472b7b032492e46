#!/usr/bin/env bash
# test_demo_judgement.sh BUILD
# The headless family demo judges the tool as well as the peer: with a
# simulated peer that stops answering at a given point of the download, the
# demo must end with status 1 and say which side failed. The demo runs on a
# shadow of BUILD whose zymsim starts the real one and freezes it (SIGSTOP)
# once its output shows the line named in the table; the tool, libraries and
# samples are BUILD's own.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zym-demo-judgement.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT
shadow=$scratch/build
mkdir -p "$shadow/bin" "$shadow/tools"
ln -s "$build/bin/trelvo" "$shadow/bin/trelvo"
ln -s "$build/lib" "$shadow/lib"
ln -s "$build/demo-data" "$shadow/demo-data"
ln -s "$build/registered.cmake" "$shadow/registered.cmake"
ln -s "$build/tools/demo-engineer" "$shadow/tools/demo-engineer"

# The peer as the demo starts it; ZYM_TEST_QUIET_AFTER (grep -E) is the line
# after which it answers nothing more, as a module that hangs or a gateway
# that never comes back from its reboot.
cat > "$shadow/bin/zymsim" <<'SH'
#!/usr/bin/env bash
log=$(mktemp "${TMPDIR:-/tmp}/zym-quiet-peer.XXXXXX")
"$ZYM_TEST_REAL_ZYMSIM" "$@" > "$log" 2>&1 &
peer=$!
tail -n +1 -F "$log" 2>/dev/null &
tailer=$!
end() {
  kill -CONT "$peer" 2>/dev/null; kill "$peer" 2>/dev/null; wait "$peer" 2>/dev/null
  sleep 0.2; kill "$tailer" 2>/dev/null; wait "$tailer" 2>/dev/null
  rm -f "$log"
  exit 0
}
trap end TERM INT
quiet=0
while kill -0 "$peer" 2>/dev/null; do
  if [ "$quiet" -eq 0 ] && grep -qE -- "$ZYM_TEST_QUIET_AFTER" "$log"; then
    kill -STOP "$peer"
    quiet=1
  fi
  sleep 0.1
done
end
SH
chmod +x "$shadow/bin/zymsim"

failures=0
# family | the peer's line after which it is quiet | what the demo must say
while IFS='|' read -r family quiet_after expected; do
  [ -n "$family" ] || continue
  out=$scratch/$family.out
  rc=0
  started=$SECONDS
  ZYM_TEST_REAL_ZYMSIM=$build/bin/zymsim ZYM_TEST_QUIET_AFTER=$quiet_after ZYM_BUILD_DIR=$shadow \
    TMPDIR=$scratch timeout 170 env -u DISPLAY -u WAYLAND_DISPLAY "$root/tools/demo.sh" --family "$family" \
    > "$out" 2>&1 || rc=$?
  if [ "$rc" -ne 1 ] || ! grep -qF -- "$expected" "$out"; then
    echo "FAIL $family, the peer quiet after /$quiet_after/: status $rc (want 1), want \"$expected\":"
    sed 's/^/  | /' "$out"
    failures=$((failures + 1))
  else
    echo "ok   $family, the peer quiet after /$quiet_after/ ($((SECONDS - started)) s): $expected"
  fi
done <<'TABLE'
x|carrier board rebooted with firmware appl\.bin|Demo download: FAILED (the tool reported a failure).
x|^x-gateway-unit: on |Demo download: FAILED (the tool reported a failure and the simulated peer did not accept the firmware).
TABLE
exit "$failures"
