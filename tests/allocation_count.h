// Every call of the allocator in a test program that links
// allocation_count.cpp is counted while `counting` is set, the calls of
// libraries loaded into it included (glibc's malloc wrapped under its own
// names; under the address sanitizer, through the sanitizer's hooks). Not
// for a program built with the thread sanitizer, which owns malloc.
#pragma once

namespace allocations {
extern bool counting;
extern long calls;
void note();
}  // namespace allocations
