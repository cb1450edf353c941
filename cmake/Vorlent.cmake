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
# vorlent_test(NAME SOURCES... [LABELS LABEL...] [COMMA_LOCALE]). The label `threads` marks the
# tests that run the project's code on several threads at once; the ThreadSanitizer build runs
# only those. COMMA_LOCALE runs every case a second time under German (a comma before the
# decimals), as `NAME.comma_locale`: what the program saves must read back the same there.
function(vorlent_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "COMMA_LOCALE" "" "LABELS")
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
      string(REPLACE "=" "=set:" sanitizer_env "${test_env_value}")
      set(sanitizer_env ENVIRONMENT_MODIFICATION "${sanitizer_env}")
    endif()
    gtest_discover_tests(${name} TEST_SUFFIX .comma_locale DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ${labels} ENVIRONMENT "VORLENT_TEST_LOCALE=de_DE.UTF-8" ${sanitizer_env}
                 FIXTURES_REQUIRED comma_locale)
  endif()
endfunction()
