# Helpers shared by every folder of the build.

# Warnings for our own code; third-party and generated code stay quiet through SYSTEM includes.
# MORVZARN_WERROR (on in scripts/test) makes them errors.
function(morvzarn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow $<$<BOOL:${MORVZARN_WERROR}>:-Werror>)
endfunction()

# Adds every direct child folder of DIR that has a CMakeLists.txt, in name order.
function(morvzarn_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# morvzarn_add_test(<area> SOURCES ... [LIBS ...] [ENV VAR=value ...] [TIMEOUT s] [LABELS ...])
# One QtTest executable tst_<area>, registered with CTest, offscreen, UTF-8 locale. CTest runs its
# functions in a shuffled order (tests/runsuite.py), so that none relies on another.
function(morvzarn_add_test area)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(tst_${area} ${T_SOURCES})
  target_link_libraries(tst_${area} PRIVATE Qt6::Test watchdog_end ${T_LIBS})
  morvzarn_warnings(tst_${area})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A cross build's suites run through its emulator (wine for the Windows build), which starts
  # each program and each peer through more layers: they get three times as long.
  set(emulator)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(emulator --emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  add_test(NAME ${area} COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/runsuite.py
           ${emulator} $<TARGET_FILE:tst_${area}>)
  set(environment QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 LANG=C.UTF-8 QT_FORCE_STDERR_LOGGING=1)
  if(WIN32)
    # Offscreen as on Linux: a Windows desktop would hold windows to its own minimum size. Under
    # Wine the QT_* variables come under other names (tests/fixtures/wine).
    qt_import_plugins(tst_${area} INCLUDE Qt6::QOffscreenIntegrationPlugin)
    target_link_libraries(tst_${area} PRIVATE wine_environment)
    set(environment MORVZARN_WINE_QT_QPA_PLATFORM=offscreen MORVZARN_WINE_QT_FORCE_STDERR_LOGGING=1)
  endif()
  set_tests_properties(${area} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "${environment};${T_ENV}")
endfunction()

# Gives TARGET the folder of the test certificates as MORVZARN_TEST_CERTS (a string literal).
# The folder is fixed, so that fixtures added before tests/fixtures/certs can use it too.
function(morvzarn_use_test_certs target)
  set(dir ${PROJECT_BINARY_DIR}/tests/fixtures/certs)
  add_dependencies(${target} test_certs)
  target_compile_definitions(${target} PRIVATE MORVZARN_TEST_CERTS="${dir}")
endfunction()

# morvzarn_builtin_settings(<target> DOMAIN d BACKEND url BROKER host DOWNLOAD url CHAT url)
# A small library of the built-in addresses. The program uses the cache variables; tests make
# their own with loopback values and link it in place of `app_builtin`. Every program that links
# a library declared with morvzarn_needs_builtin_settings links one of these itself.
function(morvzarn_builtin_settings target)
  cmake_parse_arguments(S "" "DOMAIN;BACKEND;BROKER;DOWNLOAD;CHAT" "" ${ARGN})
  add_library(${target} STATIC ${PROJECT_SOURCE_DIR}/app/builtin.cpp ${PROJECT_SOURCE_DIR}/app/builtin.h)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/app)
  target_link_libraries(${target} PUBLIC Qt6::Core)
  target_compile_definitions(${target} PRIVATE
    MORVZARN_ORGANIZATION_DOMAIN="${S_DOMAIN}"
    MORVZARN_BACKEND_ADDRESS="${S_BACKEND}"
    MORVZARN_BROKER_HOST="${S_BROKER}"
    MORVZARN_DOWNLOAD_ADDRESS="${S_DOWNLOAD}"
    MORVZARN_CHAT_INVITATION_ADDRESS="${S_CHAT}")
  set_property(TARGET ${target} PROPERTY MORVZARN_BUILTIN_SETTINGS ON)
  morvzarn_warnings(${target})
endfunction()

# Libraries whose code reads builtin.h declare it with this; they leave the choice of values to
# whoever links them.
function(morvzarn_needs_builtin_settings target)
  set_property(TARGET ${target} PROPERTY MORVZARN_NEEDS_BUILTIN_SETTINGS ON)
endfunction()

# True in OUT when TARGET links, directly or through other targets, a library with the property.
function(morvzarn_links_with_property target property out)
  set(found OFF)
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(has ${current} ${property})
    if(has AND NOT current STREQUAL target)
      set(found ON)
      break()
    endif()
    get_target_property(type ${current} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      if(link AND NOT link MATCHES "NOTFOUND$" AND NOT link MATCHES "^\\$<")
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Every program of DIR and below that links a library needing the built-in settings must link a
# built-in settings library itself (morvzarn_builtin_settings), rather than find one by chance.
function(morvzarn_check_builtin_settings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      morvzarn_links_with_property(${target} MORVZARN_NEEDS_BUILTIN_SETTINGS needs)
      get_target_property(links ${target} LINK_LIBRARIES)
      set(named OFF)
      foreach(link IN LISTS links)
        if(TARGET ${link})
          get_target_property(settings ${link} MORVZARN_BUILTIN_SETTINGS)
          if(settings)
            set(named ON)
          endif()
        endif()
      endforeach()
      if(needs AND NOT named)
        message(FATAL_ERROR "${target} needs built-in settings: link one made with "
                            "morvzarn_builtin_settings (app_builtin for the program's own)")
      endif()
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    morvzarn_check_builtin_settings(${child})
  endforeach()
endfunction()

# Every program of DIR and below, from the suites to the build's own tools, links the sanitizers'
# options and leak suppressions of the sanitizer build (cmake/sanitizer/defaults.c): a program
# started by another user, from a tree that user cannot read, or with an environment of its own
# is checked the same.
function(morvzarn_link_sanitizer_defaults dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:sanitizer_defaults>)
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    morvzarn_link_sanitizer_defaults(${child})
  endforeach()
endfunction()
