# C family: a simulated C-family module on a pseudo-terminal mapped to COM8,
# serial path 8, the "Velmor-C" interface and an S-record image for the
# module itself (target "Carrierboard", asked at Load).
# Sourced by tools/demo.sh with $build, $demo and $demo_family set.
[ "$demo_family" = c ] || return 0
demo_serial_peer c-module COM8 '^COM8 -> ' "Simulated Velmor-C module on COM8"
demo_user "$build/lib/vrc.so" 8 "$build/demo-data"
demo_file=$build/demo-data/velmor-c-demo.sre
demo_engineer=(Carrierboard)
if [ "$headless" -eq 0 ]; then
  echo "Demo: File -> Load $demo_file, target \"Carrierboard\", Ok, Start."
fi

demo_verdict_vrc() {
  demo_peer_verdict c-module 'blocks stored, checksum' "Simulated Velmor-C module" &&
    [[ $demo_line == *"checksum accepted"* ]]
}
