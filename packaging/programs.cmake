# Every program the package installs is declared with one line in the
# CMakeLists.txt beside its sources:
#
#   nibp_install_program(<name> "<what it is, one line for its manual page>"
#                        [SUBCOMMANDS])
#
# <name> is an executable target, or a shell script <name>.in beside that
# CMakeLists.txt (@PROJECT_VERSION@ in it is filled in), which is copied to
# bin/ next to the other programs. The program is installed to bin/; a target
# gets NIBP_VERSION ("1.0.0") to answer --version with and Debian's hardening
# flags; help2man makes its manual page from its --help and --version output
# (both must work without a display); with SUBCOMMANDS, the page also has a
# section per subcommand with its options and the exit codes once
# (subcommand-manual.sh, from "<name> --help" and "<name> SUB --help"). The
# package test checks that every declared program is in the package with
# its manual page.

find_program(HELP2MAN help2man)
# Sanitizer builds are not packaged; their programs would also run under
# LeakSanitizer while the manual pages are made.
if(HELP2MAN AND NOT NIBP_SANITIZE)
  set(NIBP_MAN_PAGES ON)
else()
  set(NIBP_MAN_PAGES OFF)
endif()

function(nibp_install_program name description)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "SUBCOMMANDS" "" "")
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE NIBP_VERSION="${PROJECT_VERSION}")
    # Debian's hardening of the program's own code: checked buffer functions
    # (they need optimisation) and a read-only relocation table.
    if(NOT NIBP_SANITIZE)
      target_compile_definitions(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endif()
    target_link_options(${name} PRIVATE LINKER:-z,relro,-z,now)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Stripping (cpack) keeps the compilers' .comment section, which Debian's
    # strip removes too.
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"objcopy failed on ${name}\")
      endif()
    endif()")
    set(program $<TARGET_FILE:${name}>)
    set(built_from ${name})
  else()
    configure_file(${name}.in ${CMAKE_CURRENT_BINARY_DIR}/${name} @ONLY)
    file(COPY ${CMAKE_CURRENT_BINARY_DIR}/${name} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(program ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
    set(built_from ${CMAKE_CURRENT_SOURCE_DIR}/${name}.in)
    install(PROGRAMS ${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  set_property(GLOBAL APPEND PROPERTY NIBP_PROGRAMS ${name})

  if(NIBP_MAN_PAGES)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
    set(page ${PROJECT_BINARY_DIR}/man/${name}.1)
    if(ARG_SUBCOMMANDS)
      set(include_script ${PROJECT_SOURCE_DIR}/packaging/subcommand-manual.sh)
      set(include_command COMMAND sh ${include_script} ${program} ${page}.h2m)
      set(include_option --include=${page}.h2m)
    else()
      set(include_script)
      set(include_command)
      set(include_option)
    endif()
    add_custom_command(OUTPUT ${page}.gz
      ${include_command}
      COMMAND ${HELP2MAN} --no-info --locale=C.UTF-8 --name=${description} ${include_option} --output=${page}
              ${program}
      COMMAND gzip -9nf ${page}
      DEPENDS ${built_from} ${include_script}
      COMMENT "Manual page of ${name}"
      VERBATIM)
    add_custom_target(${name}_manpage ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endfunction()
