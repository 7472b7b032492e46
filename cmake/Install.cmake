# The install step writes the machine hive with the lists of what was built,
# and the build writes the same lists for the demo into the build folder.
get_property(zym_interfaces GLOBAL PROPERTY ZYM_INTERFACES)
get_property(zym_providers GLOBAL PROPERTY ZYM_PROVIDERS)
string(REPLACE ";" "\\;" zym_interfaces_arg "${zym_interfaces}")
string(REPLACE ";" "\\;" zym_providers_arg "${zym_providers}")
file(WRITE ${CMAKE_BINARY_DIR}/registered.cmake
  "set(ZYM_INTERFACES \"${zym_interfaces_arg}\")\nset(ZYM_PROVIDERS \"${zym_providers_arg}\")\n")

install(CODE "
  include(\"${CMAKE_BINARY_DIR}/registered.cmake\")
  set(hive \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_SYSCONFDIR}/zym/machine.reg\")
  execute_process(COMMAND \"${CMAKE_COMMAND}\"
    \"-DOUT=\${hive}\"
    \"-DLIBDIR=${CMAKE_INSTALL_PREFIX}/lib\"
    \"-DBINDIR=${CMAKE_INSTALL_FULL_BINDIR}\"
    \"-DINTERFACES=\${ZYM_INTERFACES}\"
    \"-DPROVIDERS=\${ZYM_PROVIDERS}\"
    -P \"${ZYM_ROOT}/cmake/make_hive.cmake\")
  message(STATUS \"Machine hive: \${hive}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/ZYM/ipwarden\")
  # Shared by every user of the IP configuration program, like a temp folder.
  execute_process(COMMAND chmod 1777 \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/ZYM/ipwarden\")
")
