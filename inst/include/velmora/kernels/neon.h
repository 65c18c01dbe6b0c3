/*
 * velmora/kernels/neon.h - the NEON kernel for aarch64 (part of every such
 * CPU), 48 bytes a step; absent under -mgeneral-regs-only.
 */
#ifndef VELMORA_KERNELS_NEON_H
#define VELMORA_KERNELS_NEON_H

#include "portable.h"

#if !defined(VELMORA_PORTABLE) && defined(__aarch64__) && defined(__ARM_NEON)
#define VELMORA_HAVE_NEON 1

#include <arm_neon.h>

static inline void velmoraencodeneon(const unsigned char *in, size_t n, char *out)
{
    const unsigned char *abc = VELMORA_PUN(const unsigned char *, velmoraalphabet);
    const uint8x16_t low6 = vdupq_n_u8(63);
    uint8x16x4_t table;
    table.val[0] = vld1q_u8(abc);
    table.val[1] = vld1q_u8(abc + 16);
    table.val[2] = vld1q_u8(abc + 32);
    table.val[3] = vld1q_u8(abc + 48);

    /* vld3q_u8 reads exactly 48 bytes and splits them into the first, second and third bytes of 16
       groups, so nothing past n is read. */
    for (; n >= 48; n -= 48, in += 48, out += 64) {
        uint8x16x3_t b = vld3q_u8(in);
        uint8x16x4_t idx, text;
        idx.val[0] = vshrq_n_u8(b.val[0], 2);
        /* The insert keeps the low 4 bits of b1 >> 4 under b0 << 4; the mask drops b0's surplus
           bits. Bytes 4D 61 give D6, masked 16 hex, index 22, 'W'. */
        idx.val[1] = vandq_u8(vsliq_n_u8(vshrq_n_u8(b.val[1], 4), b.val[0], 4), low6);
        idx.val[2] = vandq_u8(vsliq_n_u8(vshrq_n_u8(b.val[2], 6), b.val[1], 2), low6);
        idx.val[3] = vandq_u8(b.val[2], low6);
        /* An index over 63 would look up as a zero byte, hence the masks. */
        text.val[0] = vqtbl4q_u8(table, idx.val[0]);
        text.val[1] = vqtbl4q_u8(table, idx.val[1]);
        text.val[2] = vqtbl4q_u8(table, idx.val[2]);
        text.val[3] = vqtbl4q_u8(table, idx.val[3]);
        vst4q_u8(VELMORA_PUN(unsigned char *, out), text);
    }
    /* At most 47 bytes remain, starting on a group boundary as 48 divides by 3; only here can
       padding arise. */
    velmoraencodeportable(in, n, out);
}

#endif
#endif /* VELMORA_KERNELS_NEON_H */
