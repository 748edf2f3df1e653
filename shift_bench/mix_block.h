// The shifter's mixer: out[i] = a[i] * c[i] - b[i] * s[i] for floats, each
// formed exactly as the extended format forms it and rounded to float.
#pragma once

namespace dsp {

void mix_block(const float* a, const float* c, const float* b, const float* s, int count,
               float* out);

// The definition, one extended-precision expression per output.
void mix_block_reference(const float* a, const float* c, const float* b, const float* s, int count,
                         float* out);

// Four outputs at a time in AVX2 double lanes; only where the CPU has it.
void mix_block_avx2(const float* a, const float* c, const float* b, const float* s, int count,
                    float* out);

}  // namespace dsp
