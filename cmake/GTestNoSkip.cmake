# Test discovery for convoy_test: the stock discovery, then the rule that
# reads "[  SKIPPED ]" in a test's output as a skip is taken out again. No
# test of ours skips; the word appears when a suite's set-up failed (a peer
# that did not start), and such a test must count as failed, not skipped.
include("${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake")
file(READ "${CTEST_FILE}" content)
string(REPLACE "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]" "" content "${content}")
file(WRITE "${CTEST_FILE}" "${content}")
