// The one-centre table and an overlap context over it, built once per test.
#pragma once

#include <memory>

#include "integrals/overlap.h"

namespace kreno::integrals::testref {

struct Tables {
    std::unique_ptr<Kkik> kk = std::make_unique<Kkik>();
    std::unique_ptr<OverlapContext> ctx = std::make_unique<OverlapContext>();
    Tables() {
        makedn(*kk, 3, 6);
        ctx->kkik = kk.get();
    }
};

}  // namespace kreno::integrals::testref
