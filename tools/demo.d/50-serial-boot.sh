# Serial-boot family: a simulated boot code that answers the serial boot
# frames, on a pseudo-terminal mapped to COM9, serial path 9, the "Velmor
# Brevox" interface and a package with a boot-loader and an application file.
# Sourced by tools/demo.sh with $build, $demo and $demo_family set.
[ "$demo_family" = serial-boot ] || return 0
demo_serial_peer serial-boot-code COM9 '^COM9 -> ' "Simulated boot code on COM9"
demo_user "$build/lib/vrxcomport.so" 9 "$build/demo-data"
demo_file=$build/demo-data/velmor-brevox-demo.fwp
if [ "$headless" -eq 0 ]; then
  echo "Demo: File -> Load $demo_file, Start."
fi

# The RAM loader never answers, so the tool can end before the boot code has
# taken the last packets: wait for its end packet.
demo_verdict_serial_boot() {
  demo_peer_verdict serial-boot-code 'end packet .* RAM loader [1-9]' "Simulated boot code" 10
}
