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

# A run of target with the emulators' stations (and the remote-protocol
# tests' peer) in `vorn station` processes of their own over TLS on loopback
# (VORN_TEST_STATIONS=process), the PC's station in the test process, the
# test bodies unchanged; filter is gtest's, "*" for every test.
function(vorn_stations_in_processes target filter)
  gtest_discover_tests(${target} TEST_PREFIX "stations.process." TEST_FILTER "${filter}"
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS net TIMEOUT 120 ENVIRONMENT VORN_TEST_STATIONS=process)
endfunction()

if(TARGET vorn_test_process)
  # The emulator tests. Left out, each for its reason:
  #  - the allocation count: it counts this process's allocations, and the
  #    emulator's are no longer here;
  #  - the emulator's station entered, its classes counted, its error texts,
  #    its trace lines and its capture: all live in the station's process;
  #  - a second terminal opened with vterm_Open, and the emulator started
  #    from a station this test makes: the in-process terminal's and
  #    station's own rules;
  #  - the capture file format, which needs no station at all.
  vorn_stations_in_processes(test_emulator "-CommandAllocationTest.*:EmulatorLifecycleTest.EndingTheApplicationWhileTheLinkIsOpen:EmulatorLifecycleTest.RegistersItsClassesOnItsStationOnly:EmulatorLifecycleTest.TerminalClosedAfterTheApplicationEndedIsHarmless:EmulatorFileTest.*:AtrTest.ErrorTextsAreRegisteredForTheApplication:EmulatorProxyTraceTest.*:ApduReaderTest.Capture*:Pcapng*")

  # The link tests, each scripted emulator in a station process that started
  # the scripted emulator's application file. Left out: none so far.
  vorn_stations_in_processes(test_api "*")

  # The remote-protocol tests, the peer station (node 5, its VORN:Y the
  # scripted emulator's, answering one scripted reply and status for every
  # request) in a station process. The tests without a peer run as they do
  # elsewhere. Left out, each for its reason:
  #  - the network paths' tests: they open and close the peer's driver on a
  #    station object of this process;
  #  - the stub-reply fuzzer's inputs: its harness makes its peer station in
  #    this process, as the fuzzer does.
  vorn_stations_in_processes(test_remote "-NetworkPathTest.*:StubReplyRegressions.*")
endif()
