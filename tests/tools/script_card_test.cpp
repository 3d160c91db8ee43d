// A scripted card whose link call fails has a problem to report: `vorn card`
// exits non-zero on problems, and its log must not claim what did not happen.
// Without a link handle every call the card makes fails, which is the
// failure seen here.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "script_card.h"
#include "vornapf/vornapf.h"

namespace vorn::tool {
namespace {

void Element(std::vector<uint8_t> *event, uint8_t tag, std::vector<uint8_t> value) {
    event->push_back(tag);
    event->push_back(static_cast<uint8_t>(value.size() >> 8));
    event->push_back(static_cast<uint8_t>(value.size()));
    event->insert(event->end(), value.begin(), value.end());
}

std::vector<uint8_t> HeaderEvent(std::vector<uint8_t> header) {
    std::vector<uint8_t> event;
    Element(&event, VORNAPF_TAG_EVENT, {VORNAPF_EVENT_HEADER});
    Element(&event, VORNAPF_TAG_HEADER, std::move(header));
    return event;
}

struct FailedCallCase {
    const char *name;
    uint32_t mute_ms;
    const char *logged;      // the log says what happened
    const char *not_logged;  // and not what was meant to happen (a regular expression)
};

void PrintTo(const FailedCallCase &c, std::ostream *os) { *os << c.name; }

class ScriptCardFailedCall : public ::testing::TestWithParam<FailedCallCase> {};

TEST_P(ScriptCardFailedCall, CountsAProblemAndLogsTheFailure) {
    const FailedCallCase &c = GetParam();
    CardScript script;
    CardRule rule;
    rule.name = "the rule";
    rule.header.bytes = {0x80, 0xCA, 0x9F, 0x17};
    rule.mute_ms = c.mute_ms;
    script.rules.push_back(rule);
    ScriptCard card(script);

    const std::vector<uint8_t> event = HeaderEvent({0x80, 0xCA, 0x9F, 0x17, 0x00});
    testing::internal::CaptureStdout();
    const int32_t status =
        ScriptCard::CallBack(nullptr, event.data(), static_cast<uint32_t>(event.size()), &card);
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_NE(status, 0);
    EXPECT_EQ(card.Problems(), 1u);
    EXPECT_EQ(card.Exchanges(), 1u);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_FALSE(std::regex_search(log, std::regex(c.not_logged))) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ScriptCardFailedCall,
    ::testing::Values(FailedCallCase{"answer", 0, "not sent", "\\[the rule, [0-9]"},
                      FailedCallCase{"mute", 1200, "mute failed", "silent for"}),
    [](const auto &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vorn::tool
