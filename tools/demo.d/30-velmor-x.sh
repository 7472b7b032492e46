# X family: a whole simulated gateway (carrier board and two slot modules) on
# a pseudo-terminal mapped to COM7, serial path 7, the "Velmor-X" interface
# and a carrier-board package. The target is asked at Change Path (and at
# Start while none is chosen); the firmware dialog at Load, with nothing
# chosen in its two lists.
# Sourced by tools/demo.sh with $build, $demo and $demo_family set.
[ "$demo_family" = x ] || return 0
demo_start x-gateway-unit COM7
if ! demo_wait_for "$demo/x-gateway-unit.log" '^x-gateway-unit: on ' >/dev/null; then
  echo "Demo: the simulated gateway did not start:" >&2
  cat "$demo/x-gateway-unit.log" >&2
fi
# Serial path 7 on COM7 (byte 4: gateway slot 1 "Upper", byte 5: 5 s, for
# the fieldbus interface target).
cat >> "$demo/extra.reg" <<REG

[HKEY_LOCAL_MACHINE\SOFTWARE\ZYM\Transport Providers\Paths\Serial\7]
"User Name"="Simulated Velmor-X gateway on COM7"
"Transport provider"="serialpath.dll"
"Configuration"=hex:08,00,07,00,01,05,00,00
REG
demo_user "$build/lib/vrx.so" 7 "$build/demo-data"
demo_file=$build/demo-data/velmor-x-demo.fwp
demo_engineer=(--change-path Carrierboard)
if [ "$headless" -eq 0 ]; then
  echo "Demo: Settings -> Change Path: target \"Carrierboard\", Ok, path \"Simulated Velmor-X gateway on COM7\", Ok;"
  echo "      File -> Load $demo_file; in the firmware dialog hardware version \"Velmor-X gateway\","
  echo "      software version \"Demo release\", OK; Start (about 15 s, most of it the wait for the reboot)."
fi

# The carrier board's download ends with its reboot.
demo_verdict_vrx() {
  local line
  if ! line=$(demo_wait_for "$demo/x-gateway-unit.log" 'carrier board rebooted|slot .* module:'); then
    echo "Simulated Velmor-X gateway: no firmware received."
    return 1
  fi
  echo "Simulated Velmor-X gateway: ${line#x-gateway-unit: }"
  [[ $line != *"(none)"* && $line != *"checksum refused"* ]]
}
