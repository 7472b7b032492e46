# Serial-boot family: a simulated boot code that answers the serial boot
# frames, on a pseudo-terminal mapped to COM9, serial path 9, the "Velmor
# Brevox" interface and a package with a boot-loader and an application file.
# Sourced by tools/demo.sh with $build, $demo and $demo_family set.
[ "$demo_family" = serial-boot ] || return 0
demo_start serial-boot-code COM9
if ! demo_wait_for "$demo/serial-boot-code.log" '^COM9 -> ' >/dev/null; then
  echo "Demo: the simulated boot code did not start:" >&2
  cat "$demo/serial-boot-code.log" >&2
fi
cat >> "$demo/extra.reg" <<REG

[HKEY_LOCAL_MACHINE\SOFTWARE\ZYM\Transport Providers\Paths\Serial\9]
"User Name"="Simulated boot code on COM9"
"Transport provider"="serialpath.dll"
"Configuration"=hex:08,00,09,00,01,02,00,00
REG
demo_user "$build/lib/vrxcomport.so" 9 "$build/demo-data"
demo_file=$build/demo-data/velmor-brevox-demo.fwp
if [ "$headless" -eq 0 ]; then
  echo "Demo: File -> Load $demo_file, Start."
fi

# The RAM loader never answers, so the tool can end before the boot code has
# taken the last packets: wait for its end packet.
demo_verdict_serial_boot() {
  local line
  if ! line=$(demo_wait_for "$demo/serial-boot-code.log" 'end packet .* RAM loader [1-9]' 10); then
    echo "Simulated boot code: no firmware received."
    return 1
  fi
  echo "Simulated boot code: ${line#serial-boot-code: }"
}
