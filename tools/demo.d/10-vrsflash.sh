# S family, firmware download over Ethernet: a simulated remote path server
# with one S-family module whose mailbox takes firmware, a path to it, the
# "Velmor-S" interface chosen, and a small firmware file to load.
# Sourced by tools/demo.sh with $build, $demo and $demo_family set.
[ "$demo_family" = s ] || return 0
# The server takes a free port (port 0) and prints it, so demos side by side
# each download into their own module. Its discovery listens on the same
# number over UDP, which another program may hold: then it ends, and a new
# port is tried.
vrsflash_port=""
for _ in 1 2 3; do
  demo_start sflash-server 0
  if line=$(demo_wait_for "$demo/sflash-server.log" ' at 127\.0\.0\.1:[0-9]+$' 10 "$demo_pid"); then
    vrsflash_port=${line##*:}
    break
  fi
  kill "$demo_pid" 2>/dev/null || true
done
[ -n "$vrsflash_port" ] || demo_peer_failed sflash-server "simulated remote path server"
echo "Demo: the simulated Velmor-S module is on parallel path 0 of 127.0.0.1:$vrsflash_port."

# Parallel path 7413 through the Ethernet provider to the server's path 0
# (20-byte block: size, reserved, 127.0.0.1, remote path 0, TcpDelay 5,
# Latency 250, KeepAlive 10000, the server's port; little-endian words).
cat >> "$demo/extra.reg" <<REG

[HKEY_LOCAL_MACHINE\SOFTWARE\ZYM\Transport Providers\Paths\Parallel\7413]
"User Name"="Simulated Velmor-S module"
"Transport provider"="ethpath.dll"
"Configuration"=hex:14,00,00,00,7f,00,00,01,00,00,00,00,05,00,fa,00,10,27,$(printf '%02x,%02x' $((vrsflash_port & 255)) $((vrsflash_port >> 8)))
REG

demo_user "$build/lib/vrsflash.so" 7413 "$PWD/tools/demo-data"
demo_file=$PWD/tools/demo-data/velmor-s-demo.sre
if [ "$headless" -eq 0 ]; then
  echo "Demo: load tools/demo-data/velmor-s-demo.sre and press Start."
fi

# The simulated module's verdict on the firmware it was sent. The server
# notes the checksum mail within a fifth of a second; wait for it a little,
# since the tool may end first.
demo_verdict_vrsflash() {
  demo_peer_verdict sflash-server 'checksum' "Simulated Velmor-S module" &&
    [[ $demo_line == *"checksum accepted"* ]]
}
