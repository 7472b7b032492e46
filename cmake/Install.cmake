# The install step writes the machine hive with the lists of what was built,
# and the build writes the same lists for the demo into the build folder.
get_property(zym_interfaces GLOBAL PROPERTY ZYM_INTERFACES)
get_property(zym_providers GLOBAL PROPERTY ZYM_PROVIDERS)
string(REPLACE ";" "\\;" zym_interfaces_arg "${zym_interfaces}")
string(REPLACE ";" "\\;" zym_providers_arg "${zym_providers}")
file(WRITE ${CMAKE_BINARY_DIR}/registered.cmake
  "set(ZYM_INTERFACES \"${zym_interfaces_arg}\")\nset(ZYM_PROVIDERS \"${zym_providers_arg}\")\n")

# The prefix is known only when installing (cmake --install --prefix), so the
# folders are worked out then: /usr puts the hive in /etc and the shared data
# in /var/lib, any other prefix below itself.
install(CODE "
  include(\"${CMAKE_BINARY_DIR}/registered.cmake\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(zym_etc \"/etc\")
    set(zym_var \"/var\")
  else()
    set(zym_etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
    set(zym_var \"\${CMAKE_INSTALL_PREFIX}/var\")
  endif()
  set(hive \"\$ENV{DESTDIR}\${zym_etc}/zym/machine.reg\")
  execute_process(COMMAND \"${CMAKE_COMMAND}\"
    \"-DOUT=\${hive}\"
    \"-DLIBDIR=\${CMAKE_INSTALL_PREFIX}/lib\"
    \"-DBINDIR=\${CMAKE_INSTALL_PREFIX}/bin\"
    \"-DINTERFACES=\${ZYM_INTERFACES}\"
    \"-DPROVIDERS=\${ZYM_PROVIDERS}\"
    -P \"${ZYM_ROOT}/cmake/make_hive.cmake\")
  message(STATUS \"Machine hive: \${hive}\")
  # The IP configuration program's settings folder is shared by every user,
  # like a temp folder.
  set(appdata \"\$ENV{DESTDIR}\${zym_var}/lib/ZYM/ipwarden\")
  file(MAKE_DIRECTORY \"\${appdata}\")
  execute_process(COMMAND chmod 1777 \"\${appdata}\")
")
