# S-family firmware download: a simulated remote path server with one
# S-family module whose mailbox takes firmware, a path to it, the "Velmor-S"
# interface chosen, and a small firmware file to load from the window.
# Sourced by tools/demo.sh with $build and $demo set.
vrsflash_port=7413
if [ -x "$build/bin/zymsim" ] && "$build/bin/zymsim" --help | grep -q sflash-server; then
  "$build/bin/zymsim" sflash-server "$vrsflash_port" > "$demo/sflash-server.log" 2>&1 &
  echo $! >> "$demo/pids"

  # Parallel path 7413 through the Ethernet provider to the server's path 0
  # (20-byte block: size, reserved, 127.0.0.1, remote path 0, TcpDelay 5,
  # Latency 250, KeepAlive 10000, port 7413; little-endian words).
  cat >> "$demo/extra.reg" <<REG

[HKEY_LOCAL_MACHINE\SOFTWARE\ZYM\Transport Providers\Paths\Parallel\7413]
"User Name"="Simulated Velmor-S module"
"Transport provider"="ethpath.dll"
"Configuration"=hex:14,00,00,00,7f,00,00,01,00,00,00,00,05,00,fa,00,10,27,f5,1c
REG

  # The engineer's settings: the S-family interface and that path, unless
  # the demo user has settings already.
  if [ ! -e "$ZYM_REGISTRY_USER" ] && [ -e "$build/lib/vrsflash.so" ]; then
    cat > "$ZYM_REGISTRY_USER" <<REG
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\software\ZYM\Trelvo]
"LastInterface"="$build/lib/vrsflash.so"
"PathId"=dword:00001cf5
"EraseDelayTime"=dword:000007d0
"LastDir"="$PWD/tools/demo-data"
REG
  fi
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "Demo: load tools/demo-data/velmor-s-demo.s19 and press Start (module on 127.0.0.1:$vrsflash_port)."
  fi

  # Headless: the simulated module's verdict on the firmware it was sent. The
  # server notes the checksum mail within a fifth of a second; wait for it a
  # little, since the tool may end first.
  demo_verdict_vrsflash() {
    local line="" i
    for i in $(seq 1 25); do
      line=$(grep 'checksum' "$demo/sflash-server.log" | tail -n 1 || true)
      [ -n "$line" ] && break
      sleep 0.2
    done
    if [ -z "$line" ]; then
      echo "Simulated Velmor-S module: no firmware received."
      return 1
    fi
    echo "Simulated Velmor-S module: ${line#sflash-server: }"
    [[ $line == *"checksum accepted"* ]]
  }
fi
