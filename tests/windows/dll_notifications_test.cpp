// VORN.dll's load and unload notifications come from DllMain, each exactly
// once per load: loaded with LoadLibrary and unloaded with FreeLibrary twice,
// the stand-in sees one initialisation of the library's start lock per load
// and one deletion per unload, and an unload of a started library runs one
// complete stop. This program links only Kezomain.dll, never the library's
// archive, so that every notification counted comes from the DLL.
#include <windows.h>

#include <gtest/gtest.h>

#include "kezo/harness.h"
#include "kezo/kezo.h"

namespace {

using EntryFn = int32_t (*)(uint32_t);

// Found beside this program, where the build puts it.
constexpr char kLibrary[] = "VORN.dll";

EntryFn Entry(HMODULE library, const char *name) {
    // Through the generic function pointer type, which any function pointer
    // may be cast to and from.
    return reinterpret_cast<EntryFn>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// Loads the library with the counts reset first; its process attach shows
// as one initialisation of its start lock. Null, with the failure recorded,
// when it does not load.
HMODULE LoadCounted() {
    kzh_CallCountsReset();
    HMODULE library = LoadLibraryA(kLibrary);
    EXPECT_NE(library, nullptr) << GetLastError();
    if (library != nullptr) {
        EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_INIT), 1u) << "process attach";
    }
    return library;
}

// Unloads the library with the counts reset first, so that they show what
// its process detach did; it must be gone afterwards.
void UnloadCounted(HMODULE library) {
    kzh_CallCountsReset();
    ASSERT_TRUE(FreeLibrary(library));
    EXPECT_EQ(GetModuleHandleA(kLibrary), nullptr) << "still loaded";
}

TEST(DllNotifications, EachLoadAndUnloadOfAnIdleLibraryNotifiesOnce) {
    ASSERT_EQ(GetModuleHandleA(kLibrary), nullptr) << "loaded before the test";
    // Twice: a second load of the same file is notified afresh.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        HMODULE library = LoadCounted();
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_DELETE), 0u);

        ASSERT_NO_FATAL_FAILURE(UnloadCounted(library));
        EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_DELETE), 1u) << "process detach";
        EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_INIT), 0u);
        EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_UNREGISTER), 0u) << "a stop of a library never started";
    }
}

// Started twice, the library is stopped once by the unload, which then
// deletes its start lock: the deletions of one explicit stop, plus one.
TEST(DllNotifications, UnloadOfAStartedLibraryStopsItOnce) {
    ASSERT_EQ(GetModuleHandleA(kLibrary), nullptr) << "loaded before the test";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        HMODULE library = LoadCounted();
        ASSERT_NE(library, nullptr);
        const EntryFn start = Entry(library, "usercfg_Start");
        const EntryFn end = Entry(library, "usercfg_End");
        ASSERT_NE(start, nullptr);
        ASSERT_NE(end, nullptr);

        // What one complete stop deletes, measured on this copy.
        ASSERT_EQ(start(0), 0);
        ASSERT_EQ(start(0), 0);
        kzh_CallCountsReset();
        ASSERT_EQ(end(0), 0);
        ASSERT_EQ(end(0), 0);
        EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_UNREGISTER), 2u) << "the proxy class, then the local class";
        const uint64_t stop_deletes = kzh_CallCount(KZ_OP_MUTEX_DELETE);

        ASSERT_EQ(start(0), 0);
        ASSERT_EQ(start(0), 0);
        EXPECT_EQ(kzh_ClassCount("VORN"), 2u);
        ASSERT_NO_FATAL_FAILURE(UnloadCounted(library));
        EXPECT_EQ(kzh_ClassCount("VORN"), 0u);
        EXPECT_EQ(kzh_CallCount(KZ_OP_CLS_UNREGISTER), 2u) << "one stop however many starts";
        EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_DELETE), stop_deletes + 1) << "the stop, then the start lock";
        EXPECT_EQ(kzh_CallCount(KZ_OP_MUTEX_INIT), 0u);
    }
}

}  // namespace
