#include "infrastructure/runtime/allocator_tuning.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vexa {
namespace {

// The arenas glibc has made so far, as malloc_info lists them.
int arena_count() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* stream = ::open_memstream(&text, &size);
    if (stream == nullptr) return -1;
    ::malloc_info(0, stream);
    std::fclose(stream);
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    int count = 0;
    for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos;) {
        rest.remove_prefix(rest.find("<heap nr=") + 1);
        ++count;
    }
    return count;
}

// Many threads allocating at once, all still alive, as the program's shares
// and workers are: they share the capped arenas instead of each getting one.
[[noreturn]] void allocate_on_many_threads() {
    tune_allocator();
    constexpr int kThreads = 32;
    std::barrier all_allocated(kThreads + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&all_allocated] {
            auto block = std::make_unique<std::string>(4096, 'x');
            all_allocated.arrive_and_wait();  // each holds its block until all have one
            all_allocated.arrive_and_wait();
        });
    all_allocated.arrive_and_wait();
    const int arenas = arena_count();
    all_allocated.arrive_and_wait();
    for (auto& thread : threads) thread.join();
    std::fprintf(stderr, "arenas: %d\n", arenas);
    std::_Exit(arenas >= 1 && arenas <= 4 ? 0 : 1);
}

TEST(AllocatorTuning, ThreadsShareAtMostFourArenas) {
    // A process of its own: the test binary's other threads made arenas of their own before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(allocate_on_many_threads(), ::testing::ExitedWithCode(0), "arenas: ");
}

}  // namespace
}  // namespace vexa
