// asio read before anything of the C++ library, as in a file whose first
// include is an asio header. asio_allocation_test.cpp reads the library first.
#include <asio/detail/memory.hpp>

namespace vexa::asio_first {

bool takes_std_aligned_alloc() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
    return true;
#else
    return false;
#endif
}

void* allocate(std::size_t size) { return asio::aligned_new(alignof(std::max_align_t), size); }

void release(void* memory) { asio::aligned_delete(memory); }

}  // namespace vexa::asio_first
