// The built shared library as the framework loads it: its load notification
// readies it, the framework starts it, and unloading it stops it once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "local/local_class.h"
#include "support/kezo_fixture.h"

namespace {

using StartFn = int32_t (*)(uint32_t);

size_t Occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class LoaderTest : public vorn::testing::KezoTest {
protected:
    // The entry point of the loaded copy, not of the one linked into this test.
    static StartFn Entry(const char *name) {
        void *self = dlopen(VORN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(self, nullptr) << dlerror();
        if (self == nullptr) return nullptr;
        auto fn = reinterpret_cast<StartFn>(dlsym(self, name));
        // Drop the extra handle again, so that unloading really unloads.
        dlclose(self);
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }
};

TEST_F(LoaderTest, UnloadAfterThreeStartsRunsExactlyOneStop) {
    void *plugin = nullptr;
    ASSERT_EQ(kzh_PluginLoad(VORN_LIBRARY_PATH, &plugin), 0);
    EXPECT_EQ(kzh_ClassCount("VORN"), 2u);
    EXPECT_TRUE(kzh_ErrBaseRegistered("VORN"));
    EXPECT_TRUE(kzh_DriverOpen("VORN:X"));
    EXPECT_EQ(vorn::local::LocalClass(), nullptr) << "the loaded copy has state of its own";

    const StartFn start = Entry("usercfg_Start");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start(0), 0);
    EXPECT_EQ(start(0), 0);
    EXPECT_EQ(Occurrences(Trace(), "-USERDLL.Start : Already started\n"), 2u);

    kzh_CallCountsReset();
    ClearTrace();
    ASSERT_EQ(kzh_PluginUnload(plugin), 0);
    EXPECT_EQ(kzh_ClassCount("VORN"), 0u);
    EXPECT_FALSE(kzh_ErrBaseRegistered("VORN"));
    EXPECT_FALSE(kzh_DriverOpen("VORN:X"));
    EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_UNREGISTER), 2u) << "the proxy class, then the local class";
    EXPECT_EQ(Occurrences(Trace(), "****** VORNW.ClassClose ******"), 1u) << Trace();
    void *still = dlopen(VORN_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the library is still loaded";
    if (still != nullptr) dlclose(still);
}

TEST_F(LoaderTest, UnloadOfAStoppedLibraryStopsNothing) {
    void *plugin = nullptr;
    ASSERT_EQ(kzh_PluginLoad(VORN_LIBRARY_PATH, &plugin), 0);
    const StartFn end = Entry("usercfg_End");
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end(0), 0);
    EXPECT_EQ(kzh_ClassCount("VORN"), 0u);
    kzh_CallCountsReset();
    ASSERT_EQ(kzh_PluginUnload(plugin), 0);
    EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_UNREGISTER), 0u);
    EXPECT_EQ(kzh_CallCount(KZ_OP_ERRBASE_REMOVE), 0u);
}

}  // namespace
