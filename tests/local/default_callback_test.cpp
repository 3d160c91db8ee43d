// DefaultCallBack prints an event as a tag-length-value list and never reads
// beyond the length it is given.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "local/driver_fixture.h"

namespace {

using vorn::testing::KezoTest;
using vorn::testing::LocalDriverTest;
using vorn::testing::Value;

// DefaultCallBack is called directly on byte strings and its trace is compared character by
// character; a last test reaches it through a newly made driver. An element is one tag byte, two
// length bytes with the high one first, and then the value. The callback walks from element to
// element, and it is the length argument, not the declared length, that has to stop it.
class DefaultCallBackTest : public KezoTest {};

TEST_F(DefaultCallBackTest, DumpLinesAreExactAndStopAtTheEnd) {
    struct Case {
        const char *name;
        std::vector<uint8_t> event;
        const char *trace;
    };
    // The declared length is printed as it stands, even when fewer bytes follow: 5A 00 05 01 02
    // prints Length: 0005 but only the values 01 02. One or two bytes left over cannot form a head
    // and print nothing. A head whose value is missing ends at "Value:", while a declared length
    // of zero prints "none".
    const Case cases[] = {
        {"empty value", {0x9F, 0x00, 0x00}, "\n\tTag: 9F  Length: 0000  Value: none"},
        {"two value bytes", {0x5A, 0x00, 0x02, 0x01, 0x02},
         "\n\tTag: 5A  Length: 0002  Value: 01 02"},
        {"one stray byte", {0x5A, 0x00, 0x02, 0x01, 0x02, 0x07},
         "\n\tTag: 5A  Length: 0002  Value: 01 02"},
        {"two stray bytes", {0x5A, 0x00, 0x02, 0x01, 0x02, 0x07, 0x08},
         "\n\tTag: 5A  Length: 0002  Value: 01 02"},
        {"two elements", {0x9F, 0x00, 0x00, 0x41, 0x00, 0x01, 0xFF},
         "\n\tTag: 9F  Length: 0000  Value: none\n\tTag: 41  Length: 0001  Value: FF"},
        {"declared length past the end", {0x5A, 0x00, 0x05, 0x01, 0x02},
         "\n\tTag: 5A  Length: 0005  Value: 01 02"},
        {"no value byte present", {0x9F, 0x00, 0x00, 0x5A, 0x01, 0x00},
         "\n\tTag: 9F  Length: 0000  Value: none\n\tTag: 5A  Length: 0100  Value:"},
        {"high length byte", {0x01, 0xFF, 0xFF, 0xEE}, "\n\tTag: 01  Length: FFFF  Value: EE"},
        {"nothing", {}, ""},
        {"one byte", {0x9F}, ""},
        {"two bytes", {0x9F, 0x00}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so that reading one byte too far is caught.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.event.empty() ? 1 : c.event.size()]);
        std::copy(c.event.begin(), c.event.end(), copy.get());
        ClearTrace();
        EXPECT_EQ(vorn::DefaultCallBack(nullptr, copy.get(),
                                        static_cast<uint32_t>(c.event.size()), nullptr),
                  0);
        EXPECT_EQ(Trace(), c.trace);
    }
}

TEST_F(DefaultCallBackTest, NeverReadsBeyondItsLength) {
    const std::vector<uint8_t> event = {0x5A, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04};
    for (uint32_t length = 0; length <= event.size(); ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::unique_ptr<uint8_t[]> exact(new uint8_t[length == 0 ? 1 : length]);
        std::copy(event.begin(), event.begin() + length, exact.get());
        // The element's head needs three bytes; of its four declared value
        // bytes, only those within the length are shown.
        std::string expected;
        if (length >= 3) {
            expected = "\n\tTag: 5A  Length: 0004  Value:";
            static const char *const kValues[] = {" 01", " 02", " 03", " 04"};
            // Values start at offset 3. Length 5 allows i = 0 and 1 and so expects 01 02; length 3
            // expects the bare head, and lengths 0 to 2 expect no text at all.
            for (uint32_t i = 0; i + 3 < length; ++i) expected += kValues[i];
        }
        ClearTrace();
        EXPECT_EQ(vorn::DefaultCallBack(nullptr, exact.get(), length, nullptr), 0);
        EXPECT_EQ(Trace(), expected);
    }
}

class DefaultOnDriverTest : public LocalDriverTest {};

TEST_F(DefaultOnDriverTest, NewDriverDumpsEventsWhateverTheMask) {
    LocalDrvRecord *driver = NewDriver();
    ASSERT_NE(driver, nullptr);
    // A new driver already has DefaultCallBack installed, so the delivery below needs no SysCfg
    // call first.
    EXPECT_EQ(Value(driver->CallBackFct), vorn::DefaultCallBack);
    vorn::TraceMask = 0;
    // Making the driver writes a banner whatever the mask is, and that has to go before the exact
    // comparison.
    ClearTrace();
    EXPECT_EQ(Deliver(driver, {0x9F, 0x00, 0x00}), 0);
    EXPECT_EQ(Trace(), "\n\tTag: 9F  Length: 0000  Value: none");
}

}  // namespace
