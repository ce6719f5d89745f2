/*
 * Checks that an install session holds the job queue paused and claimed for as long as it lives. A
 * second begin meanwhile is refused without lifting the pause, and the pause and claim end whether
 * the session leaves scope, is unwound by an exception or is ended early.
 */
#include "services/tools/install_session.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <stdexcept>

#include "services/queue/job_queue.h"

namespace vexa {
namespace {

TEST(InstallSession, HoldsThePauseAndLiftsItOnEveryWayOut) {
    asio::io_context io;
    auto queue =
        std::make_shared<JobQueue>(DbPool(ConnectionOptions{.uri = "file::memory:"}), io.get_executor(), 1);
    {
        auto session = InstallSession::begin(queue);
        ASSERT_TRUE(session);
        EXPECT_TRUE(queue->paused());
        EXPECT_TRUE(queue->install_claimed());

        // The refused begin reports other_install and must leave the first session's pause and
        // claim untouched.
        auto second = InstallSession::begin(queue);
        ASSERT_FALSE(second);
        EXPECT_TRUE(second.error().other_install);
        EXPECT_TRUE(queue->paused()) << "a refused install must not lift the pause";
    }
    EXPECT_FALSE(queue->paused());
    EXPECT_FALSE(queue->install_claimed());

    try {
        auto session = InstallSession::begin(queue);
        ASSERT_TRUE(session);
        throw std::runtime_error("install step threw");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(queue->paused());
    EXPECT_FALSE(queue->install_claimed());

    auto early = InstallSession::begin(queue);
    ASSERT_TRUE(early);
    early->end();
    EXPECT_FALSE(queue->paused());
    // The session object early still exists here, so end() itself releases the claim, not the
    // destructor.
    EXPECT_TRUE(InstallSession::begin(queue)) << "ended early, the next install may start";
}

}  // namespace
}  // namespace vexa
