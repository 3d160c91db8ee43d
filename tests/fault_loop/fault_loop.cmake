# The fault loop over the whole public sequence: one GoogleTest binary with the
# emulator, labelled "faultloop" (it is not a concurrency test; the ASan stage
# runs it with the rest of the suite).
add_executable(test_fault_loop ${CMAKE_CURRENT_SOURCE_DIR}/fault_loop/fault_loop_test.cpp)
target_link_libraries(test_fault_loop PRIVATE vorn_test_support vorn_emulator GTest::gtest_main)
vorn_warnings(test_fault_loop)
gtest_discover_tests(test_fault_loop DISCOVERY_TIMEOUT 120
                     PROPERTIES LABELS faultloop TIMEOUT 1200)
