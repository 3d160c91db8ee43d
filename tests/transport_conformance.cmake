# The transport conformance suite: the network tests, the network concurrency
# tests and the link tests run once more over each transport of the stand-in,
# chosen through KEZO_TRANSPORT. A new transport adds its name here once its
# row is in kezo/src/transport_stacks.cpp. The ordinary runs use the default
# transport (the first of the list).
#
# One label per run: gtest_discover_tests writes a property's list value as
# separate words, which shifts every property after it (a second label once
# made the runs lose their KEZO_TRANSPORT and their time limit).
set(VORN_TEST_TRANSPORTS "inprocess+reachability" "inprocess")
if(TARGET kezo_net)
  list(APPEND VORN_TEST_TRANSPORTS "tcp+reachability" "tcp")  # every frame over a TCP connection
endif()

foreach(transport ${VORN_TEST_TRANSPORTS})
  set(prefix "transport.${transport}.")
  gtest_discover_tests(test_kezo TEST_PREFIX ${prefix} TEST_FILTER "NetworkTest.*"
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS kezo TIMEOUT 120 ENVIRONMENT KEZO_TRANSPORT=${transport})
  gtest_discover_tests(test_kezo_concurrency TEST_PREFIX ${prefix}
      TEST_FILTER "NetworkConcurrencyTest.*:StationConcurrencyTest.*" DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS concurrency TIMEOUT 300 ENVIRONMENT KEZO_TRANSPORT=${transport})
  gtest_discover_tests(test_api TEST_PREFIX ${prefix} DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS api TIMEOUT 120 ENVIRONMENT KEZO_TRANSPORT=${transport})
endforeach()

# Over TCP also the remote-protocol and emulator suites, the emulator's count
# of every allocation in the process included: the TCP transport decodes an
# arriving frame into one it has written before.
if(TARGET kezo_net)
  foreach(transport "tcp+reachability" "tcp")
    set(prefix "transport.${transport}.")
    gtest_discover_tests(test_remote TEST_PREFIX ${prefix} DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS remote TIMEOUT 120 ENVIRONMENT KEZO_TRANSPORT=${transport})
    gtest_discover_tests(test_emulator TEST_PREFIX ${prefix} DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS emulator TIMEOUT 120 ENVIRONMENT KEZO_TRANSPORT=${transport})
  endforeach()
endif()

# The emulator's station in a process of its own: `vorn station` children
# over TLS on loopback (VORN_TEST_STATIONS=process), the PC's station in the
# test process, the test bodies unchanged. Left out, each for its reason:
#  - the allocation count: it counts this process's allocations, and the
#    emulator's are no longer here;
#  - the emulator's station entered, its classes counted, its error texts,
#    its trace lines and its capture: all live in the station's process;
#  - a second terminal opened with vterm_Open, and the emulator started from
#    a station this test makes: the in-process terminal's and station's own
#    rules;
#  - the capture file format, which needs no station at all.
if(TARGET vorn_test_process)
  gtest_discover_tests(test_emulator TEST_PREFIX "stations.process."
      TEST_FILTER "-CommandAllocationTest.*:EmulatorLifecycleTest.EndingTheApplicationWhileTheLinkIsOpen:EmulatorLifecycleTest.RegistersItsClassesOnItsStationOnly:EmulatorLifecycleTest.TerminalClosedAfterTheApplicationEndedIsHarmless:EmulatorFileTest.*:AtrTest.ErrorTextsAreRegisteredForTheApplication:EmulatorProxyTraceTest.*:ApduReaderTest.Capture*:Pcapng*"
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS net TIMEOUT 120 ENVIRONMENT VORN_TEST_STATIONS=process)
endif()

# The link tests with each scripted emulator in a `vorn station` process of
# its own that started the scripted emulator's application file. Left out:
# none so far.
if(TARGET vorn_test_process)
  gtest_discover_tests(test_api TEST_PREFIX "stations.process."
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS net TIMEOUT 120 ENVIRONMENT VORN_TEST_STATIONS=process)
endif()

# The remote-protocol tests with the peer station (node 5, its VORN:Y the
# scripted emulator's, answering one scripted reply and status for every
# request) in a `vorn station` process of its own over TLS on loopback, the
# PC's station in the test process. The tests without a peer run as they do
# elsewhere. Left out, each for its reason:
#  - the network paths' tests: they open and close the peer's driver on a
#    station object of this process;
#  - the stub-reply fuzzer's inputs: its harness makes its peer station in
#    this process, as the fuzzer does.
if(TARGET vorn_test_process)
  gtest_discover_tests(test_remote TEST_PREFIX "stations.process."
      TEST_FILTER "-NetworkPathTest.*:StubReplyRegressions.*"
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS net TIMEOUT 120 ENVIRONMENT VORN_TEST_STATIONS=process)
endif()
