#pragma once
// Vectors of four or eight lanes in the compiler's vector extension, for the
// loops written lane by lane, and whether this processor runs their AVX2
// copies. A comparison of two vectors gives the signed integer vector of the
// same lane width (Longs4 for Doubles4, Ints4 for Floats4, Ints8 for Floats8).

namespace ormavex {

typedef float Floats4 __attribute__((vector_size(4 * sizeof(float))));
typedef float Floats8 __attribute__((vector_size(8 * sizeof(float))));
typedef double Doubles4 __attribute__((vector_size(4 * sizeof(double))));
typedef int Ints4 __attribute__((vector_size(4 * sizeof(int))));
typedef int Ints8 __attribute__((vector_size(8 * sizeof(int))));
typedef long long Longs4 __attribute__((vector_size(4 * sizeof(long long))));
typedef unsigned char Bytes4 __attribute__((vector_size(4)));

/// Whether the processor has AVX2, asked once.
bool processor_has_avx2();

}  // namespace ormavex
