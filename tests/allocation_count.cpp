// The allocator of a test program, counted (allocation_count.h).
#include "allocation_count.h"

#include <cstddef>

namespace allocations {
bool counting = false;
long calls = 0;
void note() {
  if (counting) ++calls;
}
}  // namespace allocations

#if defined(__SANITIZE_ADDRESS__)
#define PITCHSHIFT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PITCHSHIFT_TEST_ASAN 1
#endif
#endif

#ifdef PITCHSHIFT_TEST_ASAN
// The sanitizer owns malloc; it calls these hooks for every allocation.
// GCC 12 ships no <sanitizer/allocator_interface.h>, though its runtime has
// the function: then it is declared here, as the runtime defines it.
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif
namespace {
void malloc_hook(const volatile void*, std::size_t) { allocations::note(); }
void free_hook(const volatile void*) {}
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook);
}  // namespace
#else
// glibc's allocator under its own names, wrapped.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

// Forwards to the __libc_ name, as calling malloc here would re-enter this wrapper.
void* malloc(std::size_t size) {
  allocations::note();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  allocations::note();
  return __libc_calloc(count, size);
}
// Counts one call whether the block moves, grows in place or shrinks.
void* realloc(void* p, std::size_t size) {
  allocations::note();
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  allocations::note();
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  allocations::note();
  return __libc_memalign(alignment, size);
}
// Reports failure through its return value, unlike the wrappers above, which return null.
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
  allocations::note();
  *p = __libc_memalign(alignment, size);
  return *p != nullptr ? 0 : 12;  // ENOMEM
}
void free(void* p) { __libc_free(p); }
}
#endif
