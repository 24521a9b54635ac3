# A release configuration (its updater key given) can't enable the development window, neither
# at once nor on a later configure of the same build folder; without it the same one configures.
# Run as: cmake -DSOURCE_DIR=... -DGENERATOR=... -P dev_window_configure_test.cmake
if(DEFINED ENV{TMPDIR})
  set(tmp_root $ENV{TMPDIR})
else()
  set(tmp_root /tmp)
endif()
string(RANDOM LENGTH 10 suffix)
set(work ${tmp_root}/nimbrel-configure-${suffix})
file(MAKE_DIRECTORY ${work})
# Any key: the configure step only sees that one is given.
set(release_key "-DNIMBREL_UPDATER_PUBKEY=dW50cnVzdGVkIGNvbW1lbnQ6IHRlc3Qga2V5ClJXVGVzdEtleQ==")

function(configure folder)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${folder} -G ${GENERATOR} ${release_key} ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status ${status} PARENT_SCOPE)
  # CMake wraps the lines of an error message.
  string(REGEX REPLACE "[ \n]+" " " output "${out}${err}")
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(refusal "NIMBREL_DEV_WINDOW is for development builds only: it can't be set together with NIMBREL_UPDATER_PUBKEY")
set(failed "")
configure(${work}/at-once -DNIMBREL_DEV_WINDOW=ON)
if(status EQUAL 0 OR NOT output MATCHES "${refusal}")
  string(APPEND failed "a release configuration with NIMBREL_DEV_WINDOW=ON was not refused:\n${output}\n")
endif()
configure(${work}/later)
if(NOT status EQUAL 0)
  string(APPEND failed "the release configuration itself failed:\n${output}\n")
else()
  configure(${work}/later -DNIMBREL_DEV_WINDOW=ON)
  if(status EQUAL 0 OR NOT output MATCHES "${refusal}")
    string(APPEND failed "enabling NIMBREL_DEV_WINDOW in a configured release build was not refused:\n${output}\n")
  endif()
endif()
file(REMOVE_RECURSE ${work})
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
