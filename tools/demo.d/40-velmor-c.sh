# C family: a simulated C-family module on a pseudo-terminal mapped to COM8,
# serial path 8, the "Velmor-C" interface and an S-record image for the
# module itself (target "Carrierboard", asked at Load).
# Sourced by tools/demo.sh with $build, $demo and $demo_family set.
[ "$demo_family" = c ] || return 0
demo_start c-module COM8
if ! demo_wait_for "$demo/c-module.log" '^COM8 -> ' >/dev/null; then
  echo "Demo: the simulated C-family module did not start:" >&2
  cat "$demo/c-module.log" >&2
fi
cat >> "$demo/extra.reg" <<REG

[HKEY_LOCAL_MACHINE\SOFTWARE\ZYM\Transport Providers\Paths\Serial\8]
"User Name"="Simulated Velmor-C module on COM8"
"Transport provider"="serialpath.dll"
"Configuration"=hex:08,00,08,00,01,02,00,00
REG
demo_user "$build/lib/vrc.so" 8 "$build/demo-data"
demo_file=$build/demo-data/velmor-c-demo.sre
demo_engineer=(Carrierboard)
if [ "$headless" -eq 0 ]; then
  echo "Demo: File -> Load $demo_file, target \"Carrierboard\", Ok, Start."
fi

demo_verdict_vrc() {
  local line
  if ! line=$(demo_wait_for "$demo/c-module.log" 'blocks stored, checksum'); then
    echo "Simulated Velmor-C module: no firmware received."
    return 1
  fi
  echo "Simulated Velmor-C module: ${line#c-module: }"
  [[ $line == *"checksum accepted"* ]]
}
