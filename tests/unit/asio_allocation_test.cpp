// The C++ library is read before asio here, as in most files of the program;
// the order is the point of the test.
// clang-format off
#include <cstdlib>
#include <asio/detail/memory.hpp>
// clang-format on

#include <gtest/gtest.h>

namespace vexa {

// Defined in asio_first_include.cpp, which reads asio first.
namespace asio_first {
bool takes_std_aligned_alloc();
void* allocate(std::size_t size);
void release(void* memory);
}  // namespace asio_first

namespace {

bool takes_std_aligned_alloc() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
    return true;
#else
    return false;
#endif
}

// asio recycles handler and coroutine memory between threads and files: what
// one file's aligned_new gives, another file's aligned_delete frees. Both must
// be the same pair whatever a file includes first (the sanitizer build reports
// an operator new freed by free() otherwise).
TEST(AsioAllocation, IsOnePairOfFunctionsWhateverAFileIncludesFirst) {
    EXPECT_TRUE(takes_std_aligned_alloc());
    EXPECT_TRUE(asio_first::takes_std_aligned_alloc());

    void* from_there = asio_first::allocate(100);
    ASSERT_NE(from_there, nullptr);
    asio::aligned_delete(from_there);

    void* from_here = asio::aligned_new(alignof(std::max_align_t), 100);
    ASSERT_NE(from_here, nullptr);
    asio_first::release(from_here);
}

}  // namespace
}  // namespace vexa
