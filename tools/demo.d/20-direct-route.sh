# S family, the download tool's direct route: a simulated S-family module that
# takes 290-byte mail frames on a pseudo-terminal, mapped to COM5, and serial
# path 5 through the serial provider. Choose "Velmor-S Serial" as the
# interface (Change Interface), then Change Path to "Simulated Velmor-S on
# COM5". Sourced by tools/demo.sh with $build, $demo and $demo_family set.
[ "$demo_family" = s ] || return 0
demo_start sflash-serial --format frame290
# The peer prints its pseudo-terminal first.
if direct_pty=$(demo_wait_for "$demo/sflash-serial.log" '^/dev/'); then
  cat >> "$demo/extra.reg" <<REG

[HKEY_LOCAL_MACHINE\SOFTWARE\ZYM\Platform\Serial Ports]
"COM5"="$direct_pty"

[HKEY_LOCAL_MACHINE\SOFTWARE\ZYM\Transport Providers\Paths\Serial\5]
"User Name"="Simulated Velmor-S on COM5"
"Transport provider"="serialpath.dll"
"Configuration"=hex:08,00,05,00,01,02,00,00
REG
  # The headless download goes over Ethernet; this route is for the window.
  if [ "$headless" -eq 0 ]; then
    echo "Demo: or the direct route: Settings -> Change Interface \"Velmor-S Serial\", OK; Settings -> Change Path"
    echo "      \"Simulated Velmor-S on COM5\" ($direct_pty), Ok; load the file again (a new interface drops it), Start."
  fi
else
  echo "Demo: the simulated serial module did not start (see $demo/sflash-serial.log)." >&2
fi
