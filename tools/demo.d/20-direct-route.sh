# The download tool's direct route: a simulated S-family module that takes
# 290-byte mail frames on a pseudo-terminal, mapped to COM5, and serial path 5
# through the serial provider. Choose "Velmor-S Serial" as the interface
# (Change Interface), then Change Path to "Simulated Velmor-S on COM5".
# Sourced by tools/demo.sh with $build and $demo set.
if [ -x "$build/bin/zymsim" ] && "$build/bin/zymsim" --help | grep -q sflash-serial; then
  "$build/bin/zymsim" sflash-serial --format frame290 > "$demo/sflash-serial.log" 2>&1 &
  echo $! >> "$demo/pids"
  # The peer prints its pseudo-terminal first.
  direct_pty=""
  for _ in $(seq 50); do
    direct_pty=$(head -n 1 "$demo/sflash-serial.log" 2>/dev/null || true)
    case "$direct_pty" in /dev/*) break ;; esac
    direct_pty=""
    sleep 0.1
  done
  if [ -n "$direct_pty" ]; then
    cat >> "$demo/extra.reg" <<REG

[HKEY_LOCAL_MACHINE\SOFTWARE\ZYM\Platform\Serial Ports]
"COM5"="$direct_pty"

[HKEY_LOCAL_MACHINE\SOFTWARE\ZYM\Transport Providers\Paths\Serial\5]
"User Name"="Simulated Velmor-S on COM5"
"Transport provider"="serialpath.dll"
"Configuration"=hex:08,00,05,00,01,02,00,00
REG
    echo "Demo: interface \"Velmor-S Serial\", path \"Simulated Velmor-S on COM5\" ($direct_pty)."
  else
    echo "Demo: the simulated serial module did not start (see $demo/sflash-serial.log)."
  fi
fi
