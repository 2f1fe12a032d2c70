# What `cmake --install` and `cpack` deliver, in two components that become
# the two Debian packages:
#   tools -> mimesplit: the two commands, their man pages, bash completions,
#            the guides of the commands' formats and of scale-out/ under
#            share/doc/mimesplit/, and scale-out/'s drivers under
#            share/mimesplit/scale-out/;
#   dev   -> libmimesplit-dev: the module libraries with their public headers
#            under include/mimesplit/, a CMake package (find_package(mimesplit
#            CONFIG) gives mimesplit::mime and the other modules) and a
#            pkg-config file, and the library guide under
#            share/doc/libmimesplit-dev/.
# Each also carries the copyright file and the changelog under
# share/doc/<package>/, so the packages hold exactly what an install holds.
include(CMakePackageConfigHelpers)

set(mimesplit_modules ascii platform text codec charset mime mailbox batch sqlite html textview
  threading derived)
set(mimesplit_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/mimesplit)
set(mimesplit_tools_package mimesplit)
set(mimesplit_dev_package libmimesplit-dev)

# The headers a program may include, per module. Headers not named here stay
# private to the library; those only a module itself uses stand in its
# internal/ folder, which is never named here.
# They are named through the module's include folder (see mimesplit_module),
# so the file set's base, which CMake adds to the include path, is that folder
# and not the source tree.
function(mimesplit_public_headers name)
  foreach(header IN LISTS ARGN)
    if(header MATCHES "(^|/)internal/")
      message(FATAL_ERROR "${header}: a header of an internal/ folder is not installed")
    endif()
  endforeach()
  get_target_property(root mimesplit_${name} MIMESPLIT_INCLUDE_ROOT)
  list(TRANSFORM ARGN PREPEND ${root}/mimesplit/)
  get_target_property(type mimesplit_${name} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  target_sources(mimesplit_${name} ${scope} FILE_SET HEADERS BASE_DIRS ${root} FILES ${ARGN})
endfunction()
mimesplit_public_headers(ascii ascii/ascii.h)
# directory.h, for the mailbox headers that read through it, brings the
# descriptor holder it keeps.
mimesplit_public_headers(platform platform/platform.h platform/files.h platform/directory.h platform/fd.h)
mimesplit_public_headers(text
  text/string_list.h text/compact_text.h text/text_helpers.h text/mail_date.h text/iso_date.h
  text/error.h)
mimesplit_public_headers(codec codec/codec.h codec/sha256.h)
mimesplit_public_headers(charset
  charset/charset.h charset/code_tables.h charset/convert.h charset/utf7.h charset/utf8.h
  charset/wide_convert.h charset/display_codes.h)
mimesplit_public_headers(mime
  mime/encoded_words.h mime/message_part.h mime/mail_message.h mime/rfc2231.h
  mime/part_tree.h mime/part_source.h mime/body_stream.h mime/findings.h
  mime/addresses.h)
mimesplit_public_headers(mailbox mailbox/mbox.h mailbox/walk.h mailbox/source.h)
mimesplit_public_headers(batch
  batch/batch.h batch/record_writer.h batch/json_lines_writer.h batch/json_text.h
  batch/json_view.h)
mimesplit_public_headers(sqlite sqlite/sqlite_writer.h)
mimesplit_public_headers(html html/html_text.h)
mimesplit_public_headers(textview textview/body_text.h)
mimesplit_public_headers(threading threading/threader.h threading/base_subject.h)
mimesplit_public_headers(derived
  derived/tnef.h derived/compressed_rtf.h derived/problems.h derived/inline_blocks.h
  derived/binhex.h derived/applefile.h)
# S/MIME signed data and message/partial reassembly.
mimesplit_public_headers(derived derived/smime.h derived/partial.h derived/derived_parts.h)

# The commands stay out of the CMake package: it belongs to the -dev package,
# which must work without the commands installed.
install(TARGETS mimesplit mimeinfo RUNTIME COMPONENT tools)

list(TRANSFORM mimesplit_modules PREPEND mimesplit_ OUTPUT_VARIABLE mimesplit_targets)
install(TARGETS ${mimesplit_targets}
  EXPORT mimesplitTargets
  ARCHIVE COMPONENT dev
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# `cmake --install --strip` (and cpack, which strips) takes the symbols out of
# the commands but leaves static archives alone. Strip as Debian does: the .comment
# and .note sections go from both; the archives lose their debug information,
# keep the symbols a linker needs and carry no dates or owners.
function(mimesplit_strip target component)
  set(options --remove-section=.comment --remove-section=.note)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    list(PREPEND options --strip-debug)
    list(APPEND options --enable-deterministic-archives)
    set(dir ${CMAKE_INSTALL_LIBDIR})
  else()
    set(dir ${CMAKE_INSTALL_BINDIR})
  endif()
  list(JOIN options " " options)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" ${options}
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${target}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()
foreach(target mimesplit mimeinfo)
  mimesplit_strip(${target} tools)
endforeach()
# A header-only module has no archive to strip.
foreach(target IN LISTS mimesplit_targets)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    mimesplit_strip(${target} dev)
  endif()
endforeach()

# The packages' Maintainer and Homepage fields; the maintainer signs the
# changelog too.
if(DEFINED ENV{DEBEMAIL})
  # The variables Debian's own tools (dch, dh_make) take the maintainer from.
  if("$ENV{DEBEMAIL}" MATCHES "<" OR NOT DEFINED ENV{DEBFULLNAME})
    set(mimesplit_default_maintainer "$ENV{DEBEMAIL}")
  else()
    set(mimesplit_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  endif()
else()
  set(mimesplit_default_maintainer "The mimesplit developers <mimesplit@example.org>")
endif()
set(MIMESPLIT_PACKAGE_MAINTAINER "${mimesplit_default_maintainer}" CACHE STRING
  "Maintainer of the Debian packages, \"Name <address>\" (default from DEBFULLNAME and DEBEMAIL)")
set(MIMESPLIT_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}" CACHE STRING
  "Homepage field of the Debian packages; none when empty")

# Debian wants manual pages and changelogs compressed with `gzip -9n`: no name
# and no date in the header, so the same text gives the same bytes.
find_program(MIMESPLIT_GZIP gzip REQUIRED)
set(mimesplit_gz_dir ${PROJECT_BINARY_DIR}/gz)
set(mimesplit_gz_files)
function(mimesplit_gzip source name)
  add_custom_command(OUTPUT ${mimesplit_gz_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${mimesplit_gz_dir}/${name}
    COMMAND ${MIMESPLIT_GZIP} -9nf ${mimesplit_gz_dir}/${name}
    DEPENDS ${source} VERBATIM)
  set(mimesplit_gz_files ${mimesplit_gz_files} ${mimesplit_gz_dir}/${name}.gz PARENT_SCOPE)
endfunction()

file(GLOB mimesplit_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
foreach(page IN LISTS mimesplit_man_pages)
  get_filename_component(page_name ${page} NAME)
  mimesplit_gzip(${page} ${page_name})
  install(FILES ${mimesplit_gz_dir}/${page_name}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endforeach()
# The packages' changelog is CHANGELOG.md in the format Debian's tools read.
add_custom_command(OUTPUT ${mimesplit_gz_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/CHANGELOG.md
    -DOUTPUT=${mimesplit_gz_dir}/changelog -DPACKAGE=${mimesplit_tools_package}
    -DVERSION=${PROJECT_VERSION} -DMAINTAINER=${MIMESPLIT_PACKAGE_MAINTAINER}
    -P ${PROJECT_SOURCE_DIR}/packaging/debian-changelog.cmake
  COMMAND ${MIMESPLIT_GZIP} -9nf ${mimesplit_gz_dir}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/packaging/debian-changelog.cmake
  VERBATIM)
list(APPEND mimesplit_gz_files ${mimesplit_gz_dir}/changelog.gz)
# The guides of docs/ go with what they describe, each into its package's own
# folder (Debian's rule: one folder a package, and nothing of another's in
# it): the library's with the headers, the rest with the commands. Over 4 kB
# each, so compressed as Debian wants such documents.
file(GLOB mimesplit_guides CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
foreach(guide IN LISTS mimesplit_guides)
  get_filename_component(guide_name ${guide} NAME)
  mimesplit_gzip(${guide} ${guide_name})
  if(guide_name STREQUAL "library.md")
    set(guide_package ${mimesplit_dev_package})
    set(guide_component dev)
  else()
    set(guide_package ${mimesplit_tools_package})
    set(guide_component tools)
  endif()
  install(FILES ${mimesplit_gz_dir}/${guide_name}.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${guide_package} COMPONENT ${guide_component})
endforeach()
add_custom_target(mimesplit_gz ALL DEPENDS ${mimesplit_gz_files})

set(mimesplit_doc_files ${PROJECT_SOURCE_DIR}/packaging/copyright ${mimesplit_gz_dir}/changelog.gz)
install(FILES ${mimesplit_doc_files}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${mimesplit_tools_package} COMPONENT tools)
install(FILES ${mimesplit_doc_files}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${mimesplit_dev_package} COMPONENT dev)
# The Python module, where Debian's python3 looks for the modules of its
# packages (python/CMakeLists.txt installs the module itself).
set(mimesplit_python_package python3-mimesplit)
set(mimesplit_python_install_dir lib/python3/dist-packages/mimesplit)
if(MIMESPLIT_BUILD_PYTHON)
  install(FILES ${mimesplit_doc_files}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${mimesplit_python_package} COMPONENT python)
endif()

# Bash completions, one file per command named after it, when the tree has one.
file(GLOB mimesplit_completions CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/completion/mimesplit ${PROJECT_SOURCE_DIR}/completion/mimeinfo)
if(mimesplit_completions)
  install(FILES ${mimesplit_completions}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT tools)
endif()

# The drivers of an archive run on many machines, run from where they are
# installed: each finds shards.py beside it. shards.py is imported by the one
# and run through /usr/bin/python3 by the other, never run itself, so it
# stays a plain file; its README says what the folder holds.
set(mimesplit_scale_out_dir ${CMAKE_INSTALL_DATADIR}/mimesplit/scale-out)
install(PROGRAMS
  ${PROJECT_SOURCE_DIR}/scale-out/dask_run.py ${PROJECT_SOURCE_DIR}/scale-out/dask_records.py
  ${PROJECT_SOURCE_DIR}/scale-out/parallel_run.sh ${PROJECT_SOURCE_DIR}/scale-out/merge_sqlite.py
  DESTINATION ${mimesplit_scale_out_dir} COMPONENT tools)
install(FILES
  ${PROJECT_SOURCE_DIR}/scale-out/shards.py ${PROJECT_SOURCE_DIR}/scale-out/README.md
  DESTINATION ${mimesplit_scale_out_dir} COMPONENT tools)

# CMake package.
install(EXPORT mimesplitTargets NAMESPACE mimesplit:: DESTINATION ${mimesplit_cmake_dir}
  COMPONENT dev)
configure_package_config_file(cmake/mimesplitConfig.cmake.in mimesplitConfig.cmake
  INSTALL_DESTINATION ${mimesplit_cmake_dir})
# While the major version is 0, a minor release may change the interface.
write_basic_package_version_file(mimesplitConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/mimesplitConfig.cmake
  ${PROJECT_BINARY_DIR}/mimesplitConfigVersion.cmake
  DESTINATION ${mimesplit_cmake_dir} COMPONENT dev)

# pkg-config file. Its prefix is found from where the file lies, so the same
# file serves `cmake --install --prefix` anywhere and the .deb under /usr.
file(RELATIVE_PATH mimesplit_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" mimesplit_pc_to_prefix "${mimesplit_pc_to_prefix}")
configure_file(cmake/mimesplit.pc.in mimesplit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mimesplit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

# Debian packages: `cpack` in the build directory writes
# mimesplit_<version>_<arch>.deb and libmimesplit-dev_<version>_<arch>.deb.
# Configured with CMAKE_INSTALL_PREFIX=/usr (the `package` preset), the
# libraries land in the multiarch directory, lib/<triplet>.

# The archives were compiled against one libstdc++ and only link with a
# program built against it or a later one: that C++ library's -dev package is
# what libmimesplit-dev needs beyond the compiler. The release is asked of the
# compiler in use, which for clang is the GCC installation it takes its
# standard library from.
set(mimesplit_probe ${PROJECT_BINARY_DIR}/CMakeFiles/mimesplit_glibcxx_release.cc)
file(WRITE ${mimesplit_probe} "#include <version>\nmimesplit_release _GLIBCXX_RELEASE\n")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -E -P ${mimesplit_probe}
  OUTPUT_VARIABLE mimesplit_probe_out ERROR_QUIET)
if(mimesplit_probe_out MATCHES "mimesplit_release ([0-9]+)")
  set(mimesplit_stdcxx_dev "libstdc++-${CMAKE_MATCH_1}-dev")
else()
  set(mimesplit_stdcxx_dev "libstdc++-dev")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mimesplit)
set(CPACK_PACKAGE_CONTACT "${MIMESPLIT_PACKAGE_MAINTAINER}")
if(MIMESPLIT_PACKAGE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MIMESPLIT_PACKAGE_HOMEPAGE}")
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools dev)
if(MIMESPLIT_BUILD_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The commands' only interface is their command line, so one architecture's
# package serves any other's; every file of the -dev package is the same on
# all architectures or lies in the multiarch directory, so several coinstall.
set(CPACK_MIMESPLIT_MULTIARCH
  "${mimesplit_tools_package}=foreign;${mimesplit_dev_package}=same")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb-multiarch.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/mimesplitCPackOptions.cmake)
configure_file(cmake/CPackOptions.cmake.in mimesplitCPackOptions.cmake @ONLY)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${mimesplit_tools_package})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION [[
split a stored mail message into its decoded MIME text parts
mimesplit decodes the MIME tree of one stored mail message and writes
each text part of the root into a file of its own, its transfer encoding
undone and its text converted into the system character set.

mimeinfo shows what the library reads of a message (the header fields
and the tree of parts, readable or as JSON), extracts one part or saves
every part, attachments included.]])
# What the scale-out drivers run on; the commands themselves need none of it.
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS
  "python3, python3-distributed, python3-pandas, python3-mimesplit, parallel, rsync")
find_program(MIMESPLIT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MIMESPLIT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
else()
  # What the two commands link against, built with g++ 12 on Debian 12.
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libsqlite3-0 (>= 3.35)")
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${mimesplit_dev_package})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
# mimesplit::html links libxml2, mimesplit::derived OpenSSL's libcrypto and
# mimesplit::sqlite SQLite, whose -dev packages have the libraries to link.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${mimesplit_stdcxx_dev}, libxml2-dev, libssl-dev, libsqlite3-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION [[
C++20 library for decoding stored mail messages (development files)
The library beneath mimesplit reads a stored mail message into a tree of
MIME parts with multipart boundaries, preamble, epilogue and enclosed
messages, and reads the message header fields and RFC 822 dates. It undoes
quoted-printable, Base64, uuencode and xxencode, converts text between its
built-in character sets and decodes RFC 2047 encoded words and RFC 2231
parameters, and turns HTML into readable text.

This package holds the headers, the static libraries, a CMake package and
a pkg-config file.]])
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${mimesplit_python_package})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Its byte-compiled files are made at install and removed before removal, as
# Debian's Python packages do, so an import by root leaves nothing behind.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/python3-mimesplit/postinst
  ${PROJECT_SOURCE_DIR}/packaging/python3-mimesplit/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The compiled module is built for one Python release: the one found.
if(MIMESPLIT_BUILD_PYTHON)
  math(EXPR mimesplit_python_next_minor "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~), python3 (<< ${Python_VERSION_MAJOR}.${mimesplit_python_next_minor})")
endif()
if(MIMESPLIT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PYTHON_DESCRIPTION [[
Python module for taking stored mail messages apart
The mimesplit module reads one stored mail message into its header values,
address lists, message ids and tree of MIME parts, each with its decoded
bytes, its converted text and the file name a save would use, and reads
whole archives (mbox, Maildir, folders of files) into one record a message
on a pool of threads, outside the global interpreter lock.

It is the C++ library beneath mimesplit and mimeinfo, bound with pybind11:
no recursion over a message's nesting, and bytes that are no text kept.]])
include(CPack)
