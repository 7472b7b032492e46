# The install step writes the machine hive with the lists of what was built,
# and the build writes the same lists for the demo into the build folder.
get_property(zym_interfaces GLOBAL PROPERTY ZYM_INTERFACES)
get_property(zym_providers GLOBAL PROPERTY ZYM_PROVIDERS)
# Bracket arguments keep each list's semicolons as they are, so the file
# reads back as the same lists wherever it is included.
file(WRITE ${CMAKE_BINARY_DIR}/registered.cmake
  "set(ZYM_INTERFACES [==[${zym_interfaces}]==])\nset(ZYM_PROVIDERS [==[${zym_providers}]==])\n")

# The prefix is known only when installing (cmake --install --prefix), so the
# folders are worked out then: /usr puts the hive in /etc and the shared data
# in /var/lib, any other prefix below itself.
install(CODE "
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
    \"-DREGISTERED=${CMAKE_BINARY_DIR}/registered.cmake\"
    -P \"${ZYM_ROOT}/cmake/make_hive.cmake\")
  message(STATUS \"Machine hive: \${hive}\")
  # The IP configuration program's settings folder is shared by every user,
  # like a temp folder.
  set(appdata \"\$ENV{DESTDIR}\${zym_var}/lib/ZYM/ipwarden\")
  file(MAKE_DIRECTORY \"\${appdata}\")
  execute_process(COMMAND chmod 1777 \"\${appdata}\")
")

# An install into a scratch prefix writes a hive that lists all of it, and
# the installed tool downloads from there with no variable set.
add_test(NAME install_machine_hive
  COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/testenv/install_machine_hive/prefix
          -DSOURCE=${ZYM_ROOT} -P ${ZYM_ROOT}/cmake/test_install.cmake)
set_tests_properties(install_machine_hive PROPERTIES TIMEOUT 300)
