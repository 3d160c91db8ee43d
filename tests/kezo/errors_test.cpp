// Error bases and the texts of status codes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "support/kezo_fixture.h"

namespace {

using vorn::testing::KezoTest;

// Knows a single code. For others it returns nonzero and leaves the text pointer alone, which is
// how a provider says it has no text.
int32_t VornText(int32_t code, const char **text) {
    if (code != 25900) return 1;
    *text = "VORN: Error base";
    return 0;
}

KzErrProvider MakeProvider(const char *name) {
    KzErrProvider provider{};
    provider.Text = VornText;
    // Copies at most one byte less than the field holds; the record was zeroed before, so even a
    // cut name stays terminated.
    std::strncpy(provider.Name, name, sizeof provider.Name - 1);
    return provider;
}

class ErrorTextTest : public KezoTest {};

TEST_F(ErrorTextTest, EveryOwnCodeHasItsOwnText) {
    std::set<std::string> texts;
    for (int32_t code = KZ_ERR_BASE; code <= KZ_ERR_LAST; ++code) {
        SCOPED_TRACE(code);
        const char *text = kzh_ErrorText(code);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(text), "");
        texts.insert(text);
    }
    // The set drops duplicates, so its size matches the number of codes only if no two share a
    // text. Both ends of the range count, hence the 1.
    EXPECT_EQ(texts.size(), static_cast<size_t>(KZ_ERR_LAST - KZ_ERR_BASE + 1));
    EXPECT_EQ(kzh_ErrorText(KZ_ERR_LAST + 1), nullptr);
    EXPECT_EQ(kzh_ErrorText(0), nullptr);
}

TEST_F(ErrorTextTest, ARegisteredBaseGivesItsProvidersTexts) {
    // Static, so the provider outlives the registration even if the registry keeps only the
    // pointer.
    static const KzErrProvider provider = MakeProvider("VORN");
    ASSERT_EQ(ErrBaseAdd(&provider, 25900), 0);
    EXPECT_TRUE(kzh_ErrBaseRegistered("VORN"));
    EXPECT_STREQ(kzh_ErrorText(25900), "VORN: Error base");
    // 25912 lies within 25900 to 25999, so the provider is responsible, but VornText refuses it.
    EXPECT_EQ(kzh_ErrorText(25912), nullptr) << "the provider has no text for it";
    EXPECT_EQ(kzh_ErrorText(26000), nullptr) << "outside the base's hundred codes";
    ASSERT_EQ(ErrBaseRemove("VORN", 0), 0);
    EXPECT_FALSE(kzh_ErrBaseRegistered("VORN"));
    EXPECT_EQ(kzh_ErrorText(25900), nullptr);
    EXPECT_EQ(ErrBaseRemove("VORN", 0), KZ_ERR_NOTFOUND);
}

TEST_F(ErrorTextTest, OverlappingBasesAreRefused) {
    static const KzErrProvider first = MakeProvider("FIRST");
    static const KzErrProvider second = MakeProvider("SECOND");
    ASSERT_EQ(ErrBaseAdd(&first, 25900), 0);
    struct Case {
        int32_t base;
        int32_t status;
    };
    // FIRST holds 25900 to 25999. 25999 shares its last code, and 25801 reaches up to 25900 and
    // shares its first; 26000 is the nearest base above that fits. 10050 and 9901 clash with codes
    // that were taken before this test added any.
    for (const Case c : {Case{25900, KZ_ERR_EXISTS}, Case{25999, KZ_ERR_EXISTS},
                         Case{25801, KZ_ERR_EXISTS}, Case{10050, KZ_ERR_EXISTS},
                         Case{9901, KZ_ERR_EXISTS}, Case{26000, 0}}) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(ErrBaseAdd(&second, c.base), c.status);
    }
    EXPECT_EQ(ErrBaseAdd(nullptr, 30000), KZ_ERR_PARAM);
    // One removal is enough, because only the last of the attempts above registered SECOND.
    EXPECT_EQ(ErrBaseRemove("SECOND", 0), 0);
    EXPECT_EQ(ErrBaseRemove("FIRST", 0), 0);
    EXPECT_EQ(ErrBaseRemove(nullptr, 0), KZ_ERR_PARAM);
}

}  // namespace
