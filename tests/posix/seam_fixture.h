// Suites that drive the platform seam start from an empty plan and end with
// every handle and block the platform gave out taken back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seam.h"

namespace korvane::test {

class SeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        seam::ClearPlan();
        ASSERT_EQ(seam::LiveTotal(), 0) << seam::LiveSummary();
    }
    void TearDown() override {
        seam::SetRecorder({});
        seam::ClearPlan();
        EXPECT_EQ(seam::LiveTotal(), 0) << "still held: " << seam::LiveSummary();
    }
    // Records the names of the platform operations made while it is alive.
    void Record() {
        events_.clear();
        seam::SetRecorder([this](const seam::Event &e) { events_.push_back(e); });
    }
    std::vector<std::string> Names(const std::vector<std::string> &only) const {
        std::vector<std::string> names;
        for (const auto &e : events_)
            for (const auto &wanted : only)
                if (e.op == wanted) names.push_back(e.op);
        return names;
    }
    // The recorded releases (names in `releases`) from the `occurrence`-th
    // event of `op` on; that event itself counts only when it is a release.
    std::vector<std::string> ReleasesAfter(const std::string &op, unsigned occurrence,
                                           const std::vector<std::string> &releases) const {
        std::vector<std::string> after;
        bool failed = false;
        unsigned seen = 0;
        for (const auto &e : events_) {
            bool failing = !failed && e.op == op && ++seen == occurrence;
            failed = failed || failing;
            if (failed)
                for (const auto &r : releases)
                    if (e.op == r) after.push_back(e.op);
        }
        return after;
    }
    std::vector<seam::Event> events_;
};

}  // namespace korvane::test
