# cmake -DCXX=... -DINCLUDE=... -DSOURCE=... -DREACH=N -DEXPECT=REGEX -P compile_check.cmake
# Compiles SOURCE as a program of the kit is compiled. EXPECT empty: it must compile;
# otherwise it must fail, the compiler's message matching EXPECT (so the failure is the reach
# past the platform and not some other fault of the file).
execute_process(
  COMMAND ${CXX} -std=c++20 -fsyntax-only -Wall -Wextra -I${INCLUDE} -DREACH=${REACH} ${SOURCE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(EXPECT STREQUAL "")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "a program within the platform did not build:\n${out}")
  endif()
elseif(status EQUAL 0)
  message(FATAL_ERROR "a program that reaches past the platform (REACH=${REACH}) built")
elseif(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "REACH=${REACH} failed, but not for its reach (${EXPECT}):\n${out}")
endif()
