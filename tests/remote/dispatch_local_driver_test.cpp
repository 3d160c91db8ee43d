// Requests dispatched onto the library's own standing driver VORN:X, as the
// emulator's events and configurations arrive: the callback forms that
// carry no address are honoured, the one that carries a function address
// is refused before the local SysCfg sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/release.h"
#include "local/callback.h"
#include "local/local_class.h"
#include "local/request_dispatch.h"
#include "support/kezo_fixture.h"
#include "tests/remote/message_builder.h"

namespace vorn::testing {
namespace {

// Does nothing, but its address differs from DefaultCallBack and from null, so the tests can tell
// which of the three the driver holds.
int32_t AppCallBack(DrvRecord *, const uint8_t *, uint32_t, void *) { return 0; }

class LocalDriverDispatchTest : public KezoTest {
protected:
    void SetUp() override {
        KezoTest::SetUp();
        // No plug-in start runs in these tests, so the code that its snapshot would copy is set by
        // hand before the class is registered.
        SYS_MSG_DESTROY = kzh_DestroyCode();
        ASSERT_EQ(LocalClassRegister(), 0);
        ASSERT_EQ(drv_Find("VORN:X", 0, &x_, 0), 0);
        // The cast adjusts no address, so it relies on the local record beginning with the plain
        // driver record.
        local_ = reinterpret_cast<LocalDrvRecord *>(x_);
    }
    void TearDown() override {
        // The reference that drv_Find gave goes first, because unregistering the class closes
        // VORN:X.
        ReleaseAndClear(x_);
        LocalClassUnregister();
        KezoTest::TearDown();
    }
    // The message is padded with zeros up to room, and the padded size is passed as its length.
    // Since the reply is formed in the same bytes, the tests read it from msg afterwards.
    int32_t Dispatch(std::vector<uint8_t> &msg, uint32_t room) {
        msg.resize(std::max<std::size_t>(msg.size(), room));
        reply_size_ = room;
        return RequestDispatch(msg.data(), static_cast<uint32_t>(msg.size()), &reply_size_, x_);
    }
    // Installs a callback the way an application in this process does.
    void InstallDirectly() {
        uint8_t form[kInstallFormSize];
        // The fixture itself is the callback's parameter, so a refused request can be shown to
        // leave both the function and its parameter in place.
        BuildInstallForm(form, &AppCallBack, this);
        uint32_t room = 0;
        ASSERT_EQ(vorn_SysCfg(x_, kInstallFormSize, form, &room, nullptr), 0);
        ASSERT_EQ(local_->CallBackFct, &AppCallBack);
    }

    DrvRecord *x_ = nullptr;
    LocalDrvRecord *local_ = nullptr;
    uint32_t reply_size_ = 0;
};

TEST_F(LocalDriverDispatchTest, RemovalFormEmptiesTheCallbackAndRepliesWithTheHeader) {
    InstallDirectly();
    // The words are the data length 1, the data offset 20, a reply room of 0 and an unused 0. With
    // no reply data the answer is the 20-byte header alone.
    std::vector<uint8_t> msg = Request(1, {1, 20, 0, 0}, {kCfgKindCallBack});
    EXPECT_EQ(Dispatch(msg, 21), 0);
    EXPECT_EQ(reply_size_, 20u);
    EXPECT_EQ(Be32At(msg, 12), 0u);
    EXPECT_EQ(Be32At(msg, 16), 20u);
    EXPECT_EQ(local_->CallBackFct, nullptr);
}

TEST_F(LocalDriverDispatchTest, DefaultFormRestoresTheDefaultCallbackAndEchoesItsData) {
    InstallDirectly();
    // With a reply room of 2 the answer is 20 + 2 = 22 bytes. The reply data lies where the
    // request data was, hence the echo.
    std::vector<uint8_t> msg = Request(1, {2, 20, 2, 0}, {kCfgKindCallBack, kDefaultFormMark});
    EXPECT_EQ(Dispatch(msg, 22), 0);
    EXPECT_EQ(reply_size_, 22u);
    EXPECT_EQ(Be32At(msg, 12), 2u);
    EXPECT_EQ(msg[20], kCfgKindCallBack);
    EXPECT_EQ(msg[21], kDefaultFormMark);
    EXPECT_EQ(local_->CallBackFct, &DefaultCallBack);
}

TEST_F(LocalDriverDispatchTest, AnAddressOverTheNetworkIsRefusedAndTheCallbackStays) {
    InstallDirectly();
    std::vector<uint8_t> msg = Request(1, {kInstallFormSize, 20, 0, 0});
    msg.resize(20 + kInstallFormSize);
    // The address is a real function of this process, so the refusal cannot depend on whether the
    // address is usable.
    BuildInstallForm(msg.data() + 20, &DefaultCallBack, nullptr);
    const std::vector<uint8_t> before = msg;
    EXPECT_EQ(Dispatch(msg, static_cast<uint32_t>(msg.size())), VORN_ERR_PARAM);
    EXPECT_EQ(reply_size_, 0u);
    EXPECT_EQ(msg, before);
    EXPECT_EQ(local_->CallBackFct, &AppCallBack);
    EXPECT_EQ(local_->CallBackParam, this);
}

// A missing method does not stop the reply from being sized: SysInfoGet still claims its fixed 128
// bytes, while Mute has no reply and leaves 0.
TEST_F(LocalDriverDispatchTest, MethodsTheLocalDriverLacksAnswerNotSupported) {
    std::vector<uint8_t> info{9};
    EXPECT_EQ(Dispatch(info, 128), SYS_ERR_NOTSUPPORTED);
    EXPECT_EQ(reply_size_, 128u);
    std::vector<uint8_t> mute = Request(10, {1, 2});
    EXPECT_EQ(Dispatch(mute, 0), SYS_ERR_NOTSUPPORTED);
    EXPECT_EQ(reply_size_, 0u);
}

}  // namespace
}  // namespace vorn::testing
