# Project-wide compile settings and helpers.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers -Wshadow -Wconversion
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast> $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
if(VORLENT_WERROR)
  add_compile_options(-Werror)
endif()
if(VORLENT_SANITIZE)
  add_compile_options(-fsanitize=${VORLENT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${VORLENT_SANITIZE})
endif()

# A shared library of the project, found beside the others in lib/.
function(vorlent_library name)
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN"
    CXX_VISIBILITY_PRESET default)
endfunction()

# A test executable in tests/, run by ctest one test case per process:
# vorlent_test(NAME SOURCES... [LABELS LABEL...] [COMMA_LOCALE] [HOSTS_MLT]). The label `threads` marks the
# tests that run the project's code on several threads at once; the ThreadSanitizer build runs
# only those. COMMA_LOCALE runs every case a second time under German (a comma before the
# decimals), as `NAME.comma_locale`: what the program saves must read back the same there.
function(vorlent_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "COMMA_LOCALE;HOSTS_MLT" "" "LABELS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    BUILD_RPATH "$ORIGIN/../lib")
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock vorlent_test_main)
  target_compile_definitions(${name} PRIVATE
    VORLENT_BUNDLE_DIR="${VORLENT_BUNDLE_DIR}"
    VORLENT_BINARY_DIR="${CMAKE_BINARY_DIR}"
    VORLENT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Leaks and races inside third-party libraries are not ours to report: the libraries that
  # are not built with ThreadSanitizer synchronise their threads in ways it cannot see.
  set(test_env "")
  set(test_env_value "")
  if(VORLENT_SANITIZE MATCHES "thread")
    set(test_env_value "TSAN_OPTIONS=ignore_noninstrumented_modules=1:second_deadlock_stack=1")
  elseif(VORLENT_SANITIZE)
    set(test_env_value "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
    # MLT's own modules (its avformat producer) leak inside the test's process, from frames
    # that cannot be told apart from ours once MLT has unloaded them; melt's runs are checked
    # without leak reports for the same reason.
    if(arg_HOSTS_MLT)
      string(APPEND test_env_value ":detect_leaks=0")
    endif()
  endif()
  if(test_env_value)
    set(test_env ENVIRONMENT "${test_env_value}")
  endif()
  set(labels "")
  if(arg_LABELS)
    set(labels LABELS "${arg_LABELS}")
  endif()
  if("threads" IN_LIST arg_LABELS)
    add_dependencies(threads_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${labels} ${test_env})
  if(arg_COMMA_LOCALE)
    # One value a property: the test main sets the locale's variables from this one.
    set(sanitizer_env "")
    if(test_env_value)
      string(REGEX REPLACE "^([A-Z_]+)=" "\\1=set:" sanitizer_env "${test_env_value}")
      set(sanitizer_env ENVIRONMENT_MODIFICATION "${sanitizer_env}")
    endif()
    gtest_discover_tests(${name} TEST_SUFFIX .comma_locale DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ${labels} ENVIRONMENT "VORLENT_TEST_LOCALE=de_DE.UTF-8" ${sanitizer_env}
                 FIXTURES_REQUIRED comma_locale)
  endif()
endfunction()

# Run paths without an empty entry. CMake builds a file it installs with its build-tree run path
# padded for an edit at install time, and that padding ends the run path in an empty entry,
# which the loader reads as the current directory: a library planted where the program is
# started would be loaded. So each such file is built with its build-tree run path as its
# "install" one (nothing to edit, nothing padded), and installing sets the run path it has
# installed, written over the build tree's: that one repeats its first folder as often as the
# other needs the room. Called once, after every target is made.
function(vorlent_run_paths)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(pairs "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(installed ${target} INSTALL_RPATH)
      if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" OR NOT installed)
        continue()
      endif()
      get_target_property(build ${target} BUILD_RPATH)
      list(JOIN installed ":" installed)
      # Room for the installed run path: the first folder again, spelt with a trailing slash
      # (CMake drops a repeated entry), searched twice at most.
      list(GET build 0 first)
      list(JOIN build ":" joined)
      string(LENGTH "${installed}" need)
      string(LENGTH "${joined}" have)
      while(have LESS need)
        string(APPEND first "/")
        list(APPEND build "${first}")
        list(JOIN build ":" joined)
        string(LENGTH "${joined}" have)
      endwhile()
      set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${build}")
      string(APPEND pairs "  \"$<TARGET_FILE_NAME:${target}>\" \"${installed}\"\n")
    endforeach()
  endwhile()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/installed-run-paths.cmake CONTENT "set(run_paths\n${pairs})\n")
  install(CODE "
    include(\"${CMAKE_BINARY_DIR}/installed-run-paths.cmake\")
    foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      # The manifest names files where they will be, without the staging folder of a package.
      set(file \"\$ENV{DESTDIR}\${installed}\")
      get_filename_component(name \"\${file}\" NAME)
      list(FIND run_paths \"\${name}\" at)
      file(READ \"\${file}\" magic LIMIT 4 HEX)
      if(at GREATER -1 AND magic STREQUAL 7f454c46)  # an ELF file, not a text of the same name
        math(EXPR at \"\${at} + 1\")
        list(GET run_paths \${at} path)
        file(RPATH_SET FILE \"\${file}\" NEW_RPATH \"\${path}\")
      endif()
    endforeach()")
endfunction()
