# What an installation holds and the package CPack makes of it
# (`cmake --build --preset <name> --target package`):
#   Linux:   a Debian package; the programs, libTamarindll.so and the data
#            files in <prefix>/lib/torvane, links to the programs in
#            <prefix>/bin, the documents in <prefix>/share/doc/torvane, the
#            udev rule in <prefix>/lib/udev/rules.d.
#   Windows: a zip; the programs, Tamarindll.dll and the data files in one
#            folder, the card library's import library and header in sdk/.
# The programs read the definition files from their own folder (the program
# directory), so programs and data stay together on both.

set(TORVANE_INSTALLED_PROGRAMS "")
foreach(program torvane-cli torvane-mkimage torvane-sim torvane)
  if(TARGET ${program})
    list(APPEND TORVANE_INSTALLED_PROGRAMS ${program})
  endif()
endforeach()

if(WIN32)
  set(program_dir .)
else()
  set(program_dir lib/torvane)
  # The card library sits beside the programs, not on the linker's path.
  set_target_properties(${TORVANE_INSTALLED_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS ${TORVANE_INSTALLED_PROGRAMS} Tamarindll
  RUNTIME DESTINATION ${program_dir}
  LIBRARY DESTINATION ${program_dir}
  ARCHIVE DESTINATION sdk)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ DESTINATION ${program_dir})

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/tamarindll/tamarindll.h DESTINATION sdk)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  foreach(program IN LISTS TORVANE_INSTALLED_PROGRAMS)
    install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
      file(CREATE_LINK ../${program_dir}/${program} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\" SYMBOLIC)")
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/torvane)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/torvane/docs)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-torvane.rules DESTINATION lib/udev/rules.d)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The libraries' packages come from the programs; the post-install step
  # makes the card's group with addgroup.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

set(CPACK_PACKAGE_NAME torvane)
set(CPACK_PACKAGE_VENDOR "Torvane")
set(CPACK_PACKAGE_CONTACT "Torvane developers <torvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware download station for handsets on serial ports")
set(CPACK_PACKAGE_DESCRIPTION "Downloads firmware into up to eight handsets at once, each on its own serial port, and drives the bench around them (jig controller, digital I/O, bench power supply). Command line, operator console, simulated handsets and the PCI DIO card library.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
include(CPack)
