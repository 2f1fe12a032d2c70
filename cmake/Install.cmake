# What `cmake --install` and `cpack` deliver: the two commands, the module
# libraries with their public headers under include/mimesplit/, the man pages,
# a CMake package (find_package(mimesplit CONFIG) gives mimesplit::mime and
# the other modules), a pkg-config file and a Debian package of all of it.
include(CMakePackageConfigHelpers)

set(mimesplit_modules platform text codec charset mime)
set(mimesplit_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/mimesplit)

# The headers a program may include, per module. Headers not named here stay
# private to the library.
function(mimesplit_public_headers name)
  target_sources(mimesplit_${name} PUBLIC
    FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${ARGN})
endfunction()
mimesplit_public_headers(platform platform/platform.h)
mimesplit_public_headers(text
  text/string_list.h text/text_helpers.h text/mail_date.h text/error.h)
mimesplit_public_headers(codec codec/codec.h)
mimesplit_public_headers(charset
  charset/charset.h charset/code_tables.h charset/convert.h)
mimesplit_public_headers(mime
  mime/encoded_words.h mime/message_part.h mime/mail_message.h mime/rfc2231.h)

list(TRANSFORM mimesplit_modules PREPEND mimesplit_ OUTPUT_VARIABLE mimesplit_targets)
install(TARGETS mimesplit mimeinfo ${mimesplit_targets}
  EXPORT mimesplitTargets
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mimesplit)

file(GLOB mimesplit_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
if(mimesplit_man_pages)
  install(FILES ${mimesplit_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# CMake package.
install(EXPORT mimesplitTargets NAMESPACE mimesplit:: DESTINATION ${mimesplit_cmake_dir})
configure_package_config_file(cmake/mimesplitConfig.cmake.in mimesplitConfig.cmake
  INSTALL_DESTINATION ${mimesplit_cmake_dir})
# While the major version is 0, a minor release may change the interface.
write_basic_package_version_file(mimesplitConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/mimesplitConfig.cmake
  ${PROJECT_BINARY_DIR}/mimesplitConfigVersion.cmake
  DESTINATION ${mimesplit_cmake_dir})

# pkg-config file. Its prefix is found from where the file lies, so the same
# file serves `cmake --install --prefix` anywhere and the .deb under /usr.
file(RELATIVE_PATH mimesplit_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" mimesplit_pc_to_prefix "${mimesplit_pc_to_prefix}")
configure_file(cmake/mimesplit.pc.in mimesplit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mimesplit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Debian package: `cpack` in the build directory writes mimesplit_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mimesplit)
set(CPACK_PACKAGE_CONTACT "mimesplit developers <mimesplit@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "split a stored mail message into its decoded MIME text parts")
set(CPACK_PACKAGE_DESCRIPTION [[
mimesplit decodes the MIME tree of one stored mail message and writes
each text part of the root into a file of its own; mimeinfo shows what
the library reads of a message. Also holds the C++20 static library,
its headers, a CMake package and a pkg-config file.]])
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
find_program(MIMESPLIT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MIMESPLIT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # What the two commands link against, built with g++ 12 on Debian 12.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
endif()
include(CPack)
