# deza_add_test(NAME name SOURCES a.cpp ... [LIBS lib ...] [LABELS l ...] [ENV K=V ...])
# One GoogleTest executable registered with CTest as one test, so a test file
# is one line in its folder's CMakeLists.
find_package(GTest REQUIRED)

# Every update a test runs is recorded in the update history: never in the
# real user's data folder.
if(NOT WIN32)
  set(_deza_test_data_home "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data-home;")
endif()

function(deza_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/FreshDataHome.cpp)
  target_link_libraries(${T_NAME} PRIVATE deza_core deza_testsupport GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "DEZA_TEST_DATA=${DEZA_DATA_DIR};DEZA_SOURCE_DIR=${CMAKE_SOURCE_DIR};${_deza_test_data_home}${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
