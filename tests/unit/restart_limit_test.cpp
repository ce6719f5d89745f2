/*
 * Drives RestartLimit with time points built from a fixed start, so no real clock is read. Each
 * case feeds a sequence of death times and compares the restart answers. With a limit of 3 per
 * minute, a death is refused once it is the third still inside the minute that ends at it.
 */
#include "lib/restart_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Clock = RestartLimit::Clock;

struct DeathsCase {
    const char* name;
    std::vector<Clock::duration> deaths;  // since the start
    std::vector<bool> restarts;           // the answer to each death
};

TEST(RestartLimit, StopsAtTheThirdDeathWithinAMinute) {
    // A death exactly one minute old no longer counts. At 60s only the deaths at 30s and 60s
    // remain, so the restart is allowed. Refused deaths are still counted, which is why the fourth
    // death in on and on is also refused.
    const DeathsCase cases[] = {
        {"one death", {0s}, {true}},
        {"three in a row", {0s, 1s, 2s}, {true, true, false}},
        {"the third just inside the minute", {0s, 30s, 59s}, {true, true, false}},
        {"the third a minute after the first", {0s, 30s, 60s}, {true, true, true}},
        {"spread out", {0s, 40s, 80s, 120s, 160s}, {true, true, true, true, true}},
        {"after a quiet minute", {0s, 1s, 70s, 71s, 72s}, {true, true, true, true, false}},
        {"on and on", {0s, 1s, 2s, 3s}, {true, true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestartLimit limit(3, 1min);
        const Clock::time_point start{};
        std::vector<bool> restarts;
        for (auto death : c.deaths) restarts.push_back(limit.may_restart_after_death(start + death));
        EXPECT_EQ(restarts, c.restarts);
    }
}

TEST(RestartLimit, AResetStartsTheCountAgain) {
    RestartLimit limit(3, 1min);
    const Clock::time_point start{};
    EXPECT_TRUE(limit.may_restart_after_death(start));
    EXPECT_TRUE(limit.may_restart_after_death(start + 1s));
    EXPECT_FALSE(limit.may_restart_after_death(start + 2s));
    EXPECT_EQ(limit.recent_deaths(start + 2s), 3u);
    // reset forgets every recorded death. The death recorded at 3s then ages out after exactly one
    // minute: it is counted at 62s and gone at 63s.
    limit.reset();
    EXPECT_EQ(limit.recent_deaths(start + 3s), 0u);
    EXPECT_TRUE(limit.may_restart_after_death(start + 3s));
    EXPECT_EQ(limit.recent_deaths(start + 62s), 1u);
    EXPECT_EQ(limit.recent_deaths(start + 63s), 0u);
}

}  // namespace
}  // namespace vexa
