// A start registers the local class before the proxy class, and a stop
// unregisters them in the reverse order, as the framework's call log shows.
#include <gtest/gtest.h>

#include <vector>

#include "local/local_class.h"
#include "support/kezo_fixture.h"

namespace {

// Both tests of the order go through the fixture's call log: it is switched on just before a start
// or stop and off just after, so that SubjectsOf sees the calls of that one step.
class ClassOrderTest : public vorn::testing::KezoTest {};

// Log order is kept, so index 0 is the earliest matching call. The loop checks the buffer size as
// well as made, because EXPECT_LE only records a failure and lets the loop run on.
std::vector<const void *> SubjectsOf(uint32_t operation) {
    std::vector<KzCall> calls(512);
    const uint32_t made = kzh_CallLogRead(calls.data(), static_cast<uint32_t>(calls.size()));
    EXPECT_LE(made, calls.size()) << "the log was too short";
    std::vector<const void *> subjects;
    for (uint32_t i = 0; i < made && i < calls.size(); ++i)
        if (calls[i].Operation == operation) subjects.push_back(calls[i].Subject);
    return subjects;
}

TEST_F(ClassOrderTest, LocalClassFirstAtTheStartAndLastAtTheStop) {
    kzh_CallLogStart(512);
    ASSERT_EQ(usercfg_Start(0), 0);
    kzh_CallLogStop();
    const std::vector<const void *> registered = SubjectsOf(KZ_OP_CLS_REGISTER);
    ASSERT_EQ(registered.size(), 2u);
    // Taken while the plug-in is started, since LocalClass() is null once a stop has completed.
    // The later comparison uses the addresses as plain values.
    const void *local = &vorn::local::LocalClass()->Base;
    EXPECT_EQ(registered[0], local) << "the local class comes first";
    EXPECT_NE(registered[1], local);

    kzh_CallLogStart(512);
    ASSERT_EQ(usercfg_End(0), 0);
    kzh_CallLogStop();
    const std::vector<const void *> unregistered = SubjectsOf(KZ_OP_CLS_UNREGISTER);
    EXPECT_EQ(unregistered, (std::vector<const void *>{registered[1], registered[0]}))
        << "the proxy class first, then the local class";
}

}  // namespace
