# X family: a whole simulated gateway (carrier board and two slot modules) on
# a pseudo-terminal mapped to COM7, serial path 7, the "Velmor-X" interface
# and a carrier-board package. The target is asked at Change Path (and at
# Start while none is chosen); the firmware dialog at Load, with nothing
# chosen in its two lists.
# Sourced by tools/demo.sh with $build, $demo and $demo_family set.
[ "$demo_family" = x ] || return 0
# Serial path 7 on COM7; byte 4: gateway slot 1 "Upper", byte 5: 5 s, for
# the fieldbus interface target.
demo_serial_peer x-gateway-unit COM7 '^x-gateway-unit: on ' "Simulated Velmor-X gateway on COM7" 01,05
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
  demo_peer_verdict x-gateway-unit 'carrier board rebooted|slot .* module:' "Simulated Velmor-X gateway" &&
    [[ $demo_line != *"(none)"* && $demo_line != *"checksum refused"* ]]
}
