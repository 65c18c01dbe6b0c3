/* Built inside an architecture's root from the installed header, as C++
 * and as C (this file is both), in the oldest and newest editions: names
 * the kernel that a client, and b64encode(), pick on this machine, after
 * checking that it writes what the scalar reference writes for every
 * length up to 300 bytes. */
#include <stdio.h>
#include <string.h>

#include <velmora/kernels.h>

int main(void)
{
    static unsigned char in[300];
    static char want[400], got[400];
    const velmorakernelrow *k = velmorapickkernel();
    size_t i, n;
    for (i = 0; i < sizeof in; i++)
        in[i] = (unsigned char) (i * 151 + 7);
    if (velmorachosenkernel() != k->encode) {
        fprintf(stderr, "the kept choice is not the kernel %s\n", k->name);
        return 1;
    }
    for (n = 0; n <= sizeof in; n++) {
        velmoraencodescalar(in, n, want);
        k->encode(in, n, got);
        if (memcmp(want, got, velmoraencodedlength(n)) != 0) {
            fprintf(stderr, "kernel %s differs from the scalar path at %u bytes\n", k->name,
                    (unsigned) n);
            return 1;
        }
    }
    printf("%s\n", k->name);
    return 0;
}
