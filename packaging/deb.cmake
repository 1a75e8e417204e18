# The Debian package (`make deb`): the programs and the event script, their manual pages
# compressed, the README, the changelog, the copyright and the example units under
# /usr/share/doc/vantomir/, built by CPack.
set(QUILLMAR_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantomir)

# Debian keeps manual pages and changelogs compressed, without a time stamp (gzip -n).
foreach(source man/vantomir.1 man/vantomir-event.1 man/zeptra.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(zipped ${CMAKE_BINARY_DIR}/deb/${name}.gz)
  add_custom_command(OUTPUT ${zipped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/deb
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/${source} > ${zipped}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND quillmar_zipped ${zipped})
endforeach()
add_custom_target(deb_files ALL DEPENDS ${quillmar_zipped})
install(FILES ${CMAKE_BINARY_DIR}/deb/vantomir.1.gz ${CMAKE_BINARY_DIR}/deb/vantomir-event.1.gz
  ${CMAKE_BINARY_DIR}/deb/zeptra.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/deb/changelog.gz packaging/copyright README.md
  DESTINATION ${QUILLMAR_DOC_DIR})
install(FILES packaging/systemd/vantomir-mail-event.service packaging/systemd/vantomir-mail-event.timer
  packaging/systemd/vantomir-purge.service packaging/systemd/vantomir-purge.timer
  packaging/systemd/vantomir.env packaging/tags.example
  DESTINATION ${QUILLMAR_DOC_DIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantomir)
set(CPACK_PACKAGE_VERSION 1.0)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "The vantomir developers <maintainers@users.noreply.c-seed-6d94af6d.example>")
set(CPACK_PACKAGE_VENDOR "The vantomir developers")
# MIT, which Debian calls Expat; packaging/copyright says it in Debian's own format.
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What the programs need at run time, found in the binaries by dpkg-shlibdeps; nothing more.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS crashmail)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FidoNet stored-message tosser, scanner and purger for a DOS BBS")
# Lines of the extended description stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "vantomir moves FidoNet mail between the stored messages (*.MSG) that a
packer such as crashmail tosses and packs, and the message bases of the
QUILLMAR bulletin board system, whose DOS tree it shares on Linux: toss,
scan and purge, a check of the set-up, and the packer's area lines written
from the BBS's own area list. zeptra pages the BBS list.

vantomir-event runs one mail event beside the packer, or the purge, under
one lock, from cron or from the example systemd units and timers in
/usr/share/doc/vantomir/examples.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
