/*
 * Keeps the AVX2 answer in a function-local static, initialised on the first call.
 */
#include "platform/vector_lanes.h"

namespace ormavex {

bool processor_has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

}  // namespace ormavex
