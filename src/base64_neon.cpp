// The NEON kernel for aarch64, where NEON is part of the architecture:
// 48 bytes to 64 characters a step. vld3 splits the input into the first,
// second and third bytes of 16 groups, vst4 interleaves the four characters
// of each group again.

#include "base64.h"

#ifdef VELMORA_HAVE_NEON
#include <arm_neon.h>

void encodeneon(const unsigned char *in, size_t n, char *out)
{
    const unsigned char *abc = reinterpret_cast<const unsigned char *>(alphabet);
    uint8x16x4_t table;
    table.val[0] = vld1q_u8(abc);
    table.val[1] = vld1q_u8(abc + 16);
    table.val[2] = vld1q_u8(abc + 32);
    table.val[3] = vld1q_u8(abc + 48);
    const uint8x16_t low6 = vdupq_n_u8(63);

    for (; n >= 48; n -= 48, in += 48, out += 64) {
        uint8x16x3_t b = vld3q_u8(in);
        uint8x16x4_t idx;
        idx.val[0] = vshrq_n_u8(b.val[0], 2);
        idx.val[1] = vandq_u8(vsliq_n_u8(vshrq_n_u8(b.val[1], 4), b.val[0], 4), low6);
        idx.val[2] = vandq_u8(vsliq_n_u8(vshrq_n_u8(b.val[2], 6), b.val[1], 2), low6);
        idx.val[3] = vandq_u8(b.val[2], low6);
        uint8x16x4_t text;
        text.val[0] = vqtbl4q_u8(table, idx.val[0]);
        text.val[1] = vqtbl4q_u8(table, idx.val[1]);
        text.val[2] = vqtbl4q_u8(table, idx.val[2]);
        text.val[3] = vqtbl4q_u8(table, idx.val[3]);
        vst4q_u8(reinterpret_cast<unsigned char *>(out), text);
    }
    encodeportable(in, n, out);
}
#endif
