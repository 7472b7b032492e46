# S family, firmware download over Ethernet: a simulated remote path server
# with one S-family module whose mailbox takes firmware, a path to it, the
# "Velmor-S" interface chosen, and a small firmware file to load.
# Sourced by tools/demo.sh with $build, $demo and $demo_family set.
[ "$demo_family" = s ] || return 0
vrsflash_port=7413
demo_start sflash-server "$vrsflash_port"
if ! demo_wait_for "$demo/sflash-server.log" "at 127.0.0.1:$vrsflash_port" >/dev/null; then
  echo "Demo: the simulated remote path server did not start on port $vrsflash_port:" >&2
  cat "$demo/sflash-server.log" >&2
fi

# Parallel path 7413 through the Ethernet provider to the server's path 0
# (20-byte block: size, reserved, 127.0.0.1, remote path 0, TcpDelay 5,
# Latency 250, KeepAlive 10000, port 7413; little-endian words).
cat >> "$demo/extra.reg" <<REG

[HKEY_LOCAL_MACHINE\SOFTWARE\ZYM\Transport Providers\Paths\Parallel\7413]
"User Name"="Simulated Velmor-S module"
"Transport provider"="ethpath.dll"
"Configuration"=hex:14,00,00,00,7f,00,00,01,00,00,00,00,05,00,fa,00,10,27,f5,1c
REG

demo_user "$build/lib/vrsflash.so" 7413 "$PWD/tools/demo-data"
demo_file=$PWD/tools/demo-data/velmor-s-demo.sre
if [ "$headless" -eq 0 ]; then
  echo "Demo: load tools/demo-data/velmor-s-demo.sre and press Start (module on 127.0.0.1:$vrsflash_port)."
fi

# The simulated module's verdict on the firmware it was sent. The server
# notes the checksum mail within a fifth of a second; wait for it a little,
# since the tool may end first.
demo_verdict_vrsflash() {
  demo_peer_verdict sflash-server 'checksum' "Simulated Velmor-S module" &&
    [[ $demo_line == *"checksum accepted"* ]]
}
