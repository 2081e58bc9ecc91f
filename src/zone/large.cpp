// Memory of the zone's large tables (energies and weights of every point,
// the picked columns, the states' ranges): tens of megabytes touched once
// each. With 4 KB pages a silicon 24^3 run takes some 4500 page faults at
// 3 microseconds each; blocks from 2 MB on are asked for on 2 MB pages
// where the kernel gives them on request (transparent huge pages in
// "madvise" mode), and otherwise stay on small pages.
#include <cstdlib>
#include <new>

#include "model/arrays.h"
#include "zone/zone.h"

namespace kreno::tools {

namespace {

constexpr std::size_t LARGE = std::size_t{2} << 20;

}  // namespace

void* large_allocate(std::size_t bytes, std::size_t align) {
    if (bytes < LARGE) return ::operator new(bytes, std::align_val_t{align});
    return huge_page_block(bytes);
}

void large_deallocate(void* p, std::size_t bytes, std::size_t align) noexcept {
    if (bytes < LARGE) ::operator delete(p, std::align_val_t{align});
    else std::free(p);
}

}  // namespace kreno::tools
