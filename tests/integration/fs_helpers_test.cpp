/*
 * Tests expand_home against a table of paths and $HOME values. It checks home_dir, which prefers
 * an absolute $HOME over the account's folder from the password entry. It also checks write_all,
 * both through a pipe drained by another thread and on a bad descriptor.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include "infrastructure/fs/home_dir.h"
#include "infrastructure/fs/os_text.h"
#include "infrastructure/fs/write_all.h"
#include "infrastructure/process/unique_fd.h"
#include "support/scoped_env.h"

namespace vexa {
namespace {

using test_support::ScopedEnv;

struct HomeCase {
    const char* name;
    std::optional<std::string> home;  // $HOME, unset when absent
    std::string path;
    std::string expanded;  // "<account>" stands for the password entry's folder
};

TEST(ExpandHome, OneRuleForEveryCaller) {
    // The password entry's folder is what both functions fall back to when $HOME is unusable.
    const std::string account = getpwuid(getuid())->pw_dir;
    const HomeCase cases[] = {
        {"lone tilde", "/home/ana", "~", "/home/ana"},
        {"tilde and slash", "/home/ana", "~/", "/home/ana"},
        {"folder below", "/home/ana", "~/Videos/new", "/home/ana/Videos/new"},
        {"home with a slash", "/home/ana/", "~/Videos", "/home/ana/Videos"},
        {"another user's home is not ours", "/home/ana", "~bob/x", "~bob/x"},
        {"tilde inside", "/home/ana", "a/~/b", "a/~/b"},
        {"absolute path", "/home/ana", "/data/~", "/data/~"},
        {"relative path", "/home/ana", "Videos", "Videos"},
        // $HOME counts only when absolute; else the account's folder.
        {"relative HOME", "ana", "~/x", "<account>/x"},
        {"empty HOME", "", "~", "<account>"},
        {"no HOME", std::nullopt, "~/x", "<account>/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets HOME for this case, or unsets it when the case has none.
        ScopedEnv home("HOME", c.home);
        std::string expected = c.expanded;
        // "<account>" has 9 characters, so "<account>/x" becomes account + "/x".
        if (expected.starts_with("<account>")) expected = account + expected.substr(9);
        auto expanded = expand_home(c.path);
        // An ASSERT here ends the whole test, not just this case.
        ASSERT_TRUE(expanded);
        EXPECT_EQ(expanded->string(), expected);
    }
}

TEST(HomeDir, AbsoluteHomeElseTheAccountsFolder) {
    const std::string account = getpwuid(getuid())->pw_dir;
    {
        ScopedEnv home("HOME", "/home/ana");
        EXPECT_EQ(home_dir(), std::filesystem::path("/home/ana"));
    }
    // Declared after the first ScopedEnv's scope has ended.
    ScopedEnv home("HOME", "relative");
    EXPECT_EQ(home_dir(), std::filesystem::path(account));
}

TEST(WriteAll, WritesEveryByteThroughShortWrites) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    // Far more than a pipe holds, so writes come back short while the reader drains.
    std::string bytes(1 << 20, '\0');
    // With i*7 % 251 the bytes vary along the buffer, so lost or reordered chunks show in the
    // comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);

    std::string received;
    std::thread drain([&] {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(reader.get(), chunk, sizeof chunk)) > 0) received.append(chunk, std::size_t(n));
    });
    auto written = write_all(writer.get(), bytes);
    // Closing the writer before join lets the reader reach end of file; otherwise join would
    // block.
    writer.reset();
    drain.join();
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(received.size(), bytes.size());
    // A plain == keeps a failure from printing two megabyte strings.
    EXPECT_TRUE(received == bytes);
}

TEST(WriteAll, ReportsTheSystemsError) {
    auto written = write_all(-1, "x");
    ASSERT_FALSE(written);
    // The error carries the raw errno, and its message is os_text's text for it.
    EXPECT_EQ(written.error().value(), EBADF);
    EXPECT_EQ(written.error().message(), os_text(EBADF));
    EXPECT_TRUE(write_all(-1, ""));  // nothing to write touches nothing
}

}  // namespace
}  // namespace vexa
